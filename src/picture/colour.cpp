#include "colour.h"

#include "format.h"
#include "library.h"
#include "pixels.h"

#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

#define LCMS2_FUNCTIONS(F)                                                                         \
    F(cmsSetLogErrorHandler)                                                                       \
    F(cmsOpenProfileFromMem)                                                                       \
    F(cmsCloseProfile)                                                                             \
    F(cmsCreate_sRGBProfile)                                                                       \
    F(cmsCreateRGBProfile)                                                                         \
    F(cmsBuildParametricToneCurve)                                                                 \
    F(cmsFreeToneCurve)                                                                            \
    F(cmsEvalToneCurveFloat)                                                                       \
    F(cmsGetHeaderRenderingIntent)                                                                 \
    F(cmsIsIntentSupported)                                                                        \
    F(cmsIsMatrixShaper)                                                                           \
    F(cmsIsCLUT)                                                                                   \
    F(cmsReadTag)                                                                                  \
    F(cmsCreateTransform)                                                                          \
    F(cmsDeleteTransform)                                                                          \
    F(cmsDoTransform)
LIBRARY(Lcms2, lcms2, LCMS2_LIBRARY, LCMS2_FUNCTIONS)

// Little CMS's reason for its last failure.
char g_lcmsProblem[120];

void noteLcmsProblem(cmsContext, cmsUInt32Number, const char *text) {
    snprintf(g_lcmsProblem, sizeof g_lcmsProblem, "%s", text);
}

// The display's profile, made once.
cmsHPROFILE srgbProfile() {
    static cmsHPROFILE profile = lcms2().cmsCreate_sRGBProfile();
    return profile;
}

// H.273's colour primaries: red, green, blue and white as x, y.
struct Primaries {
    int code;
    double xy[8];
};
const Primaries kPrimaries[] = {
    {1, {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290}},  // BT.709, sRGB
    {4, {0.670, 0.330, 0.210, 0.710, 0.140, 0.080, 0.310, 0.316}},    // BT.470 M
    {5, {0.640, 0.330, 0.290, 0.600, 0.150, 0.060, 0.3127, 0.3290}},  // BT.601 625 lines
    {6, {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290}},  // BT.601 525 lines
    {7, {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290}},  // SMPTE 240M
    {9, {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290}},  // BT.2020
    {11, {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351}},   // DCI-P3
    {12, {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}}, // Display P3
    {22, {0.630, 0.340, 0.295, 0.605, 0.155, 0.077, 0.3127, 0.3290}}, // EBU 3213
};

// A tone curve from the number to linear light, as Little CMS's type 4:
// (a x + b)^g from d on, c x below.
struct Transfer {
    double g, a, b, c, d;
};
const Transfer kSrgbCurve = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
const Transfer kBt709Curve = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};

// H.273's transfer characteristics that are a curve Little CMS can hold;
// false for the others (PQ and HLG, whose light goes past white).
bool transferCurve(int code, Transfer *curve) {
    switch (code) {
    case 1: // BT.709, and the same curve under other names
    case 6:
    case 14:
    case 15:
        *curve = kBt709Curve;
        return true;
    case 2: // unspecified: taken as sRGB
    case 13:
        *curve = kSrgbCurve;
        return true;
    case 4:
        *curve = {2.2, 1, 0, 0, 0};
        return true;
    case 5:
        *curve = {2.8, 1, 0, 0, 0};
        return true;
    case 8:
        *curve = {1, 1, 0, 0, 0};
        return true;
    default:
        return false;
    }
}

cmsHPROFILE rgbProfile(const double xy[8], const Transfer &curve) {
    const Lcms2 &api = lcms2();
    const cmsCIExyY white = {xy[6], xy[7], 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
    const cmsFloat64Number parameters[5] = {curve.g, curve.a, curve.b, curve.c, curve.d};
    cmsToneCurve *tone = api.cmsBuildParametricToneCurve(nullptr, 4, parameters);
    if (tone == nullptr) {
        return nullptr;
    }
    cmsToneCurve *curves[3] = {tone, tone, tone};
    cmsHPROFILE profile = api.cmsCreateRGBProfile(&white, &primaries, curves);
    api.cmsFreeToneCurve(tone);
    return profile;
}

// The 3 x 3 matrix of a profile's colorants, columns red, green, blue.
bool colorants(cmsHPROFILE profile, double m[9]) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                     cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto *xyz = static_cast<const cmsCIEXYZ *>(lcms2().cmsReadTag(profile, tags[c]));
        if (xyz == nullptr) {
            return false;
        }
        m[c] = xyz->X;
        m[3 + c] = xyz->Y;
        m[6 + c] = xyz->Z;
    }
    return true;
}

// A profile's curve for red, green or blue (0 to 2); null when it has none.
const cmsToneCurve *toneCurve(cmsHPROFILE profile, int channel) {
    const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    return static_cast<const cmsToneCurve *>(lcms2().cmsReadTag(profile, tags[channel]));
}

// Whether an RGB profile is sRGB's: its colorants and curves within half
// a level of those Little CMS makes for sRGB.
bool isSrgb(cmsHPROFILE profile, uint32_t space) {
    const Lcms2 &api = lcms2();
    double own[9];
    double srgb[9];
    if (space != cmsSigRgbData || !api.cmsIsMatrixShaper(profile) || !colorants(profile, own) ||
        !colorants(srgbProfile(), srgb)) {
        return false;
    }
    for (int i = 0; i < 9; ++i) {
        if (std::fabs(own[i] - srgb[i]) > 0.002) {
            return false;
        }
    }
    for (int c = 0; c < 3; ++c) {
        const cmsToneCurve *curve = toneCurve(profile, c);
        const cmsToneCurve *srgbCurve = toneCurve(srgbProfile(), c);
        if (curve == nullptr || srgbCurve == nullptr) {
            return false;
        }
        for (int step = 0; step <= 32; ++step) {
            const float x = step / 32.0f;
            if (std::fabs(api.cmsEvalToneCurveFloat(curve, x) -
                          api.cmsEvalToneCurveFloat(srgbCurve, x)) > 0.002f) {
                return false;
            }
        }
    }
    return true;
}

// The colour space a profile's header names (bytes 16 to 19), read here:
// Little CMS hands it back as an enumeration, which a hostile profile
// fills with a value the enumeration does not have. A profile made from
// codes or a gamma is RGB.
uint32_t colourSpaceOf(const ColourSource &source) {
    if (source.profile == nullptr) {
        return cmsSigRgbData;
    }
    return source.profileSize < 20 ? 0 : bigEndian32(source.profile + 16);
}

// The profile the source describes; null, with `why` said, when it can't
// be had, and null with `why` empty when the source is sRGB or says nothing.
cmsHPROFILE sourceProfile(const ColourSource &source, char (&why)[80]) {
    const Lcms2 &api = lcms2();
    why[0] = '\0';
    if (source.profile != nullptr) {
        cmsHPROFILE profile = api.cmsOpenProfileFromMem(
            source.profile, static_cast<cmsUInt32Number>(source.profileSize));
        if (profile == nullptr) {
            snprintf(why, sizeof why, "its colour profile is damaged");
        } else if (isSrgb(profile, colourSpaceOf(source))) {
            api.cmsCloseProfile(profile);
            profile = nullptr;
        }
        return profile;
    }
    if (source.srgb) {
        return nullptr;
    }
    const double *xy = source.chromaticities ? source.xy : kPrimaries[0].xy;
    for (const Primaries &each : kPrimaries) {
        xy = each.code == source.primaries ? each.xy : xy;
    }
    Transfer curve = kSrgbCurve;
    if (source.transfer != 0) {
        if (!transferCurve(source.transfer, &curve)) {
            snprintf(why, sizeof why, "its transfer (code %d) is not converted here",
                     source.transfer);
            return nullptr;
        }
    } else if (source.gamma > 0) {
        if (source.gamma < 0.05 || source.gamma > 20) {
            snprintf(why, sizeof why, "its gamma is out of range");
            return nullptr;
        }
        if (std::fabs(source.gamma - 0.45455) >= 0.0005) {
            curve = Transfer{1 / source.gamma, 1, 0, 0, 0};
        }
    }
    if (source.primaries > 2 && xy == kPrimaries[0].xy) {
        snprintf(why, sizeof why, "its primaries (code %d) are not converted here",
                 source.primaries);
        return nullptr;
    }
    bool srgbPrimaries = true;
    for (int i = 0; i < 8; ++i) {
        srgbPrimaries = srgbPrimaries && std::fabs(xy[i] - kPrimaries[0].xy[i]) < 0.001;
    }
    const bool srgbCurve = curve.g == kSrgbCurve.g && curve.d == kSrgbCurve.d;
    return srgbPrimaries && srgbCurve ? nullptr : rgbProfile(xy, curve);
}

bool hasAlpha(Pixels pixels) {
    return pixels == Pixels::kRgba8 || pixels == Pixels::kRgba16;
}

// Little CMS's format for the pixels, read as `space`'s colours (a grey
// profile's from the first of three equal channels); 0 when they do not go
// together.
cmsUInt32Number inputFormat(Pixels pixels, uint32_t space) {
    const bool cmyk = pixels == Pixels::kCmyk8 || pixels == Pixels::kInvertedCmyk8;
    if (cmyk != (space == cmsSigCmykData)) {
        return 0;
    }
    if (cmyk) {
        return pixels == Pixels::kInvertedCmyk8 ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
    }
    const cmsUInt32Number bytes =
        pixels == Pixels::kRgb8 || pixels == Pixels::kRgba8 ? BYTES_SH(1) : BYTES_SH(2);
    const cmsUInt32Number alpha = hasAlpha(pixels) ? EXTRA_SH(1) : 0;
    if (space == cmsSigGrayData) {
        return alpha != 0 ? 0 : COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(2) | bytes;
    }
    if (space != cmsSigRgbData) {
        return 0;
    }
    return COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | alpha | bytes;
}

} // namespace

// For 8-bit RGB through a matrix-shaper profile (most cameras' and
// phones'): its curves and matrix, as Little CMS reads them from the
// profile, applied here in floating point, about three times as fast as
// Little CMS's own 8-bit path, and as exact.
const int kEncodedSteps = 16384; // a step is under a fifth of a level at the dark end

struct MatrixShaper {
    float linear[3][256];                 // each channel's curve, number to linear light
    float matrix[9];                      // linear light to sRGB's, rows for red, green, blue
    unsigned char encoded[kEncodedSteps]; // sRGB's curve, from linear light in steps
};

// Little CMS's transform, and whether it gives floating-point pixels; or
// the matrix and curves applied here.
struct ColourTransform {
    cmsHTRANSFORM transform;
    bool floats;
    bool alpha;
    MatrixShaper *shaper;
};

namespace {

// A source met before, by its bytes, and its conversion.
struct KeptTransform {
    uint64_t key;
    Pixels pixels;
    ColourTransform *transform;
};
const int kKeptTransforms = 4;
KeptTransform g_kept[kKeptTransforms];
int g_nextKept = 0;

uint64_t sourceKey(const ColourSource &source) {
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    const auto add = [&hash](const void *bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            hash = (hash ^ static_cast<const unsigned char *>(bytes)[i]) * 1099511628211ull;
        }
    };
    if (source.profile != nullptr) {
        add(source.profile, source.profileSize);
    } else {
        add(&source.primaries, sizeof source.primaries);
        add(&source.transfer, sizeof source.transfer);
        add(&source.gamma, sizeof source.gamma);
        add(source.xy, sizeof source.xy);
    }
    return hash | 1; // never 0, which marks a free place
}

bool invert(const double m[9], double inverse[9]) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (std::fabs(det) < 1e-9) {
        return false;
    }
    const double cofactors[9] = {
        m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
        m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
        m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (int i = 0; i < 9; ++i) {
        inverse[i] = cofactors[i] / det;
    }
    return true;
}

// The curves and matrix of an RGB matrix-shaper profile, for 8-bit pixels;
// null when it is not one (a lookup-table profile goes through Little CMS).
MatrixShaper *matrixShaperOf(cmsHPROFILE profile, uint32_t space) {
    const Lcms2 &api = lcms2();
    double source[9];
    double srgb[9];
    double toSrgb[9];
    if (space != cmsSigRgbData || !api.cmsIsMatrixShaper(profile) || !colorants(profile, source) ||
        !colorants(srgbProfile(), srgb) || !invert(srgb, toSrgb)) {
        return nullptr;
    }
    auto *shaper = static_cast<MatrixShaper *>(malloc(sizeof(MatrixShaper)));
    for (int c = 0; shaper != nullptr && c < 3; ++c) {
        const cmsToneCurve *curve = toneCurve(profile, c);
        if (curve == nullptr) {
            free(shaper);
            return nullptr;
        }
        for (int v = 0; v < 256; ++v) {
            shaper->linear[c][v] = api.cmsEvalToneCurveFloat(curve, v / 255.0f);
        }
    }
    if (shaper == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                sum += toSrgb[i * 3 + k] * source[k * 3 + j];
            }
            shaper->matrix[i * 3 + j] = static_cast<float>(sum);
        }
    }
    for (int step = 0; step < kEncodedSteps; ++step) {
        const double linear = static_cast<double>(step) / (kEncodedSteps - 1);
        shaper->encoded[step] = static_cast<unsigned char>(std::lround(srgbEncoded(linear) * 255));
    }
    return shaper;
}

void applyMatrixShaper(const MatrixShaper &shaper, const unsigned char *from, unsigned char *to,
                       size_t count) {
    const float *m = shaper.matrix;
    const float scale = kEncodedSteps - 1;
    for (size_t i = 0; i < count; ++i, from += 3, to += 3) {
        const float r = shaper.linear[0][from[0]];
        const float g = shaper.linear[1][from[1]];
        const float b = shaper.linear[2][from[2]];
        for (int c = 0; c < 3; ++c) {
            const float v = (m[c * 3] * r + m[c * 3 + 1] * g + m[c * 3 + 2] * b) * scale + 0.5f;
            // (Written so that a NaN, which a hostile profile can make, gives 0.)
            to[c] = shaper.encoded[static_cast<int>(v > 0 ? (v < scale ? v : scale) : 0)];
        }
    }
}

bool isWide(Pixels pixels) {
    return pixels != Pixels::kRgb8 && pixels != Pixels::kRgba8 && pixels != Pixels::kCmyk8 &&
           pixels != Pixels::kInvertedCmyk8;
}

// Frees a conversion no longer kept.
void forget(ColourTransform *transform) {
    if (transform != nullptr) {
        if (transform->transform != nullptr) {
            lcms2().cmsDeleteTransform(transform->transform);
        }
        free(transform->shaper);
        free(transform);
    }
}

// Made with `pixels` in, 8-bit RGB(A) out, or for 16-bit pixels floating
// point out: Little CMS then evaluates the profile exactly, where its
// 16-bit precalculated table would move colours near the gamut's edge by
// up to 7 levels.
ColourTransform *makeTransform(const ColourSource &source, Pixels pixels, DecodedPicture *out) {
    const Lcms2 &api = lcms2();
    if (!api.library.ready()) {
        noteProblem(out, Problem::kLibraryMissing, "colours shown as stored: %s",
                    api.library.problem);
        return nullptr;
    }
    char why[80];
    cmsHPROFILE profile = sourceProfile(source, why);
    if (profile == nullptr) {
        if (why[0] != '\0') {
            noteProblem(out, Problem::kColour, "%s; colours shown as stored", why);
        }
        return nullptr;
    }
    const uint32_t space = colourSpaceOf(source);
    const cmsUInt32Number from = inputFormat(pixels, space);
    // The profile's own intent, as far as it has tables for it.
    cmsUInt32Number intent = api.cmsGetHeaderRenderingIntent(profile);
    if (intent > INTENT_ABSOLUTE_COLORIMETRIC ||
        !api.cmsIsIntentSupported(profile, intent, LCMS_USED_AS_INPUT)) {
        intent = INTENT_PERCEPTUAL;
    }
    // Its matrix and curves, unless a table for the intent takes their place.
    const bool plainMatrix = pixels == Pixels::kRgb8 && intent != INTENT_ABSOLUTE_COLORIMETRIC &&
                             !api.cmsIsCLUT(profile, intent, LCMS_USED_AS_INPUT);
    MatrixShaper *shaper = plainMatrix ? matrixShaperOf(profile, space) : nullptr;
    cmsHTRANSFORM transform = nullptr;
    if (shaper != nullptr) {
        // (no transform of Little CMS's)
    } else if (from == 0) {
        noteProblem(out, Problem::kColour,
                    "its colour profile is for other pixels than it has; colours shown as stored");
    } else {
        // Lookup tables precalculated finely, so that a steep one is not
        // moved by tens of levels; no black point compensation, which
        // would lift a press profile's black away from what it says.
        const bool alpha = hasAlpha(pixels);
        const cmsUInt32Number flags = cmsFLAGS_HIGHRESPRECALC | (alpha ? cmsFLAGS_COPY_ALPHA : 0);
        const cmsUInt32Number to = isWide(pixels) ? (alpha ? TYPE_RGBA_FLT : TYPE_RGB_FLT)
                                                  : (alpha ? TYPE_RGBA_8 : TYPE_RGB_8);
        g_lcmsProblem[0] = '\0';
        transform = api.cmsCreateTransform(profile, from, srgbProfile(), to, intent, flags);
        if (transform == nullptr) {
            noteProblem(out, Problem::kColour,
                        "its colour profile cannot be used (%s); colours shown as stored",
                        g_lcmsProblem[0] != '\0' ? g_lcmsProblem : "Little CMS refused it");
        }
    }
    api.cmsCloseProfile(profile);
    if (transform == nullptr && shaper == nullptr) {
        return nullptr;
    }
    auto *made = static_cast<ColourTransform *>(malloc(sizeof(ColourTransform)));
    if (made == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory to convert its colours");
        if (transform != nullptr) {
            api.cmsDeleteTransform(transform);
        }
        free(shaper);
        return nullptr;
    }
    *made = ColourTransform{transform, isWide(pixels), hasAlpha(pixels), shaper};
    return made;
}

} // namespace

const ColourTransform *colourTransform(const ColourSource &source, Pixels pixels,
                                       DecodedPicture *out) {
    if (source.profile == nullptr && source.primaries == 0 && source.transfer == 0 &&
        source.gamma <= 0 && !source.chromaticities) {
        return nullptr; // nothing said: the numbers are sRGB's
    }
    const uint64_t key = sourceKey(source);
    for (const KeptTransform &kept : g_kept) {
        if (kept.key == key && kept.pixels == pixels) {
            return kept.transform;
        }
    }
    ColourTransform *transform = makeTransform(source, pixels, out);
    if (transform != nullptr) {
        // The oldest kept goes: a decoder uses its transform while it
        // decodes and makes no other meanwhile, so no picture still needs
        // one that made way for four others.
        forget(g_kept[g_nextKept].transform);
        g_kept[g_nextKept] = KeptTransform{key, pixels, transform};
        g_nextKept = (g_nextKept + 1) % kKeptTransforms;
    }
    return transform;
}

void convertColours(const ColourTransform *transform, const void *from, unsigned char *to,
                    size_t count) {
    if (transform->shaper != nullptr) {
        applyMatrixShaper(*transform->shaper, static_cast<const unsigned char *>(from), to, count);
        return;
    }
    if (!transform->floats) {
        lcms2().cmsDoTransform(transform->transform, from, to, static_cast<cmsUInt32Number>(count));
        return;
    }
    // In pieces through floating point, then rounded; linear light past
    // 0..1 (a colour outside sRGB) is clipped.
    const size_t kPiece = 256;
    const size_t channels = transform->alpha ? 4 : 3;
    const size_t inBytes = channels * 2;
    float values[kPiece * 4];
    for (size_t done = 0; done < count; done += kPiece) {
        const size_t n = count - done < kPiece ? count - done : kPiece;
        lcms2().cmsDoTransform(transform->transform,
                               static_cast<const unsigned char *>(from) + done * inBytes, values,
                               static_cast<cmsUInt32Number>(n));
        for (size_t i = 0; i < n * channels; ++i) {
            const float v = values[i] * 255.0f + 0.5f; // a NaN gives 0
            to[done * channels + i] = static_cast<unsigned char>(v > 0 ? (v < 255 ? v : 255) : 0);
        }
    }
}

void useColourSource(DecodedPicture *out, const ColourSource &source) {
    out->colour = colourTransform(source, Pixels::kRgb8, out);
}

namespace {

// Pixels for a thread to convert in place.
struct ShaperWork {
    const MatrixShaper *shaper;
    unsigned char *rgb;
    size_t count;
};

void *applyTo(void *work) {
    const auto *pixels = static_cast<ShaperWork *>(work);
    applyMatrixShaper(*pixels->shaper, pixels->rgb, pixels->rgb, pixels->count);
    return nullptr;
}

} // namespace

void convertPicture(const ColourTransform *transform, unsigned char *rgb, int64_t width,
                    int64_t height) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    if (transform->shaper != nullptr) {
        // In place (each pixel is read whole before it is written), the
        // lower half on a thread of its own where one can be had:
        // converting a decoded photo then costs a twentieth of decoding
        // it, rather than a tenth.
        const size_t all = static_cast<size_t>(height) * static_cast<size_t>(width);
        ShaperWork lower = {transform->shaper, rgb, height >= 64 ? all / 2 : 0};
        pthread_t helper;
        const bool helped =
            lower.count > 0 && pthread_create(&helper, nullptr, applyTo, &lower) == 0;
        if (!helped) {
            applyTo(&lower);
        }
        applyMatrixShaper(*transform->shaper, rgb + lower.count * 3, rgb + lower.count * 3,
                          all - lower.count);
        if (helped) {
            pthread_join(helper, nullptr);
        }
        return;
    }
    auto *row = static_cast<unsigned char *>(malloc(rowBytes));
    if (row == nullptr) {
        return;
    }
    for (int64_t y = 0; y < height; ++y) {
        unsigned char *pixels = rgb + static_cast<size_t>(y) * rowBytes;
        convertColours(transform, pixels, row, static_cast<size_t>(width));
        memcpy(pixels, row, rowBytes);
    }
    free(row);
}

void openColourLibrary() {
    const Lcms2 &api = lcms2();
    if (api.library.ready()) {
        api.cmsSetLogErrorHandler(noteLcmsProblem);
        srgbProfile(); // making it opens files (the C library's locale data): ahead
    }
}
