#include "colour.h"

#include "format.h"
#include "library.h"

#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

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
    F(cmsGetColorSpace)                                                                            \
    F(cmsGetHeaderRenderingIntent)                                                                 \
    F(cmsIsIntentSupported)                                                                        \
    F(cmsIsMatrixShaper)                                                                           \
    F(cmsReadTag)                                                                                  \
    F(cmsCreateTransform)                                                                          \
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

// Whether an RGB profile is sRGB's: its colorants and curves within half
// a level of those Little CMS makes for sRGB.
bool isSrgb(cmsHPROFILE profile) {
    const Lcms2 &api = lcms2();
    if (api.cmsGetColorSpace(profile) != cmsSigRgbData || !api.cmsIsMatrixShaper(profile)) {
        return false;
    }
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int i = 0; i < 3; ++i) {
        const auto *own = static_cast<const cmsCIEXYZ *>(api.cmsReadTag(profile, colorants[i]));
        const auto *srgb =
            static_cast<const cmsCIEXYZ *>(api.cmsReadTag(srgbProfile(), colorants[i]));
        const auto *curve = static_cast<const cmsToneCurve *>(api.cmsReadTag(profile, curves[i]));
        const auto *srgbCurve =
            static_cast<const cmsToneCurve *>(api.cmsReadTag(srgbProfile(), curves[i]));
        if (own == nullptr || srgb == nullptr || curve == nullptr || srgbCurve == nullptr ||
            std::fabs(own->X - srgb->X) > 0.002 || std::fabs(own->Y - srgb->Y) > 0.002 ||
            std::fabs(own->Z - srgb->Z) > 0.002) {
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

// The profile the source describes; null, with `*why` set, when it can't
// be had, and null with no reason when the source is sRGB or says nothing.
cmsHPROFILE sourceProfile(const ColourSource &source, const char **why) {
    const Lcms2 &api = lcms2();
    *why = nullptr;
    if (source.profile != nullptr) {
        cmsHPROFILE profile = api.cmsOpenProfileFromMem(
            source.profile, static_cast<cmsUInt32Number>(source.profileSize));
        if (profile == nullptr) {
            *why = "its colour profile is damaged";
        } else if (isSrgb(profile)) {
            api.cmsCloseProfile(profile);
            profile = nullptr;
        }
        return profile;
    }
    if (source.primaries != 0) {
        if (source.primaries == 1 && source.transfer == 13) {
            return nullptr;
        }
        const double *xy = nullptr;
        for (const Primaries &each : kPrimaries) {
            xy = each.code == source.primaries ? each.xy : xy;
        }
        xy = source.primaries == 2 ? kPrimaries[0].xy : xy; // unspecified: sRGB's
        Transfer curve = {};
        if (xy == nullptr || !transferCurve(source.transfer, &curve)) {
            *why = "its colour codes are not ones converted here";
            return nullptr;
        }
        return rgbProfile(xy, curve);
    }
    if (source.srgb || source.gamma <= 0) {
        return nullptr;
    }
    // Writers that mean sRGB often say only its approximate gamma, 1/2.2.
    if (!source.chromaticities && std::fabs(source.gamma - 0.45455) < 0.0005) {
        return nullptr;
    }
    if (source.gamma < 0.05 || source.gamma > 20) {
        *why = "its gamma is out of range";
        return nullptr;
    }
    const Transfer curve = {1 / source.gamma, 1, 0, 0, 0};
    return rgbProfile(source.chromaticities ? source.xy : kPrimaries[0].xy, curve);
}

bool hasAlpha(Pixels pixels) {
    return pixels == Pixels::kRgba8 || pixels == Pixels::kRgba16 || pixels == Pixels::kRgba16Big;
}

// Little CMS's format for the pixels, read as `space`'s colours (a grey
// profile's from the first of three equal channels); 0 when they do not go
// together.
cmsUInt32Number inputFormat(Pixels pixels, cmsColorSpaceSignature space) {
    const bool cmyk = pixels == Pixels::kCmyk8 || pixels == Pixels::kInvertedCmyk8;
    if (cmyk != (space == cmsSigCmykData)) {
        return 0;
    }
    if (cmyk) {
        return pixels == Pixels::kInvertedCmyk8 ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
    }
    const bool big = pixels == Pixels::kRgb16Big || pixels == Pixels::kRgba16Big;
    const cmsUInt32Number bytes =
        pixels == Pixels::kRgb8 || pixels == Pixels::kRgba8 ? BYTES_SH(1) : BYTES_SH(2);
    const cmsUInt32Number alpha = hasAlpha(pixels) ? EXTRA_SH(1) : 0;
    const cmsUInt32Number endian = big ? ENDIAN16_SH(1) : 0;
    if (space == cmsSigGrayData) {
        return alpha != 0 ? 0 : COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(2) | bytes | endian;
    }
    if (space != cmsSigRgbData) {
        return 0;
    }
    return COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | alpha | bytes | endian;
}

// A source met before, by its bytes, and its conversion.
struct KeptTransform {
    uint64_t key;
    Pixels pixels;
    cmsHTRANSFORM transform;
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

cmsHTRANSFORM makeTransform(const ColourSource &source, Pixels pixels, DecodedPicture *out) {
    const Lcms2 &api = lcms2();
    if (!api.library.ready()) {
        noteProblem(out, Problem::kLibraryMissing, "colours shown as stored: %s",
                    api.library.problem);
        return nullptr;
    }
    const char *why = nullptr;
    cmsHPROFILE profile = sourceProfile(source, &why);
    if (profile == nullptr) {
        if (why != nullptr) {
            noteProblem(out, Problem::kColour, "%s; colours shown as stored", why);
        }
        return nullptr;
    }
    const cmsUInt32Number from = inputFormat(pixels, api.cmsGetColorSpace(profile));
    cmsHTRANSFORM transform = nullptr;
    if (from == 0) {
        noteProblem(out, Problem::kColour,
                    "its colour profile is for other pixels than it has; colours shown as stored");
    } else {
        // The profile's own intent, as far as it has tables for it.
        cmsUInt32Number intent = api.cmsGetHeaderRenderingIntent(profile);
        if (intent > INTENT_ABSOLUTE_COLORIMETRIC ||
            !api.cmsIsIntentSupported(profile, intent, LCMS_USED_AS_INPUT)) {
            intent = INTENT_PERCEPTUAL;
        }
        // Lookup tables precalculated finely, so that a steep one is not
        // moved by tens of levels; no black point compensation, which
        // would lift a press profile's black away from what it says.
        const cmsUInt32Number flags =
            cmsFLAGS_HIGHRESPRECALC | (hasAlpha(pixels) ? cmsFLAGS_COPY_ALPHA : 0);
        g_lcmsProblem[0] = '\0';
        transform = api.cmsCreateTransform(profile, from, srgbProfile(),
                                           hasAlpha(pixels) ? TYPE_RGBA_8 : TYPE_RGB_8, intent,
                                           flags);
        if (transform == nullptr) {
            noteProblem(out, Problem::kColour,
                        "its colour profile cannot be used (%s); colours shown as stored",
                        g_lcmsProblem[0] != '\0' ? g_lcmsProblem : "Little CMS refused it");
        }
    }
    api.cmsCloseProfile(profile);
    return transform;
}

} // namespace

struct ColourTransform {}; // what Little CMS's handle points to, as far as this file says

const ColourTransform *colourTransform(const ColourSource &source, Pixels pixels,
                                       DecodedPicture *out) {
    if (source.profile == nullptr && source.primaries == 0 && source.gamma <= 0) {
        return nullptr; // nothing said: the numbers are sRGB's
    }
    const uint64_t key = sourceKey(source);
    for (const KeptTransform &kept : g_kept) {
        if (kept.key == key && kept.pixels == pixels) {
            return static_cast<const ColourTransform *>(kept.transform);
        }
    }
    cmsHTRANSFORM transform = makeTransform(source, pixels, out);
    if (transform != nullptr) {
        // The oldest kept goes; a picture holding its transform keeps it
        // for the process's life (a few are made in all).
        g_kept[g_nextKept] = KeptTransform{key, pixels, transform};
        g_nextKept = (g_nextKept + 1) % kKeptTransforms;
    }
    return static_cast<const ColourTransform *>(transform);
}

void convertColours(const ColourTransform *transform, const void *from, unsigned char *to,
                    size_t count) {
    lcms2().cmsDoTransform(const_cast<ColourTransform *>(transform), from, to,
                           static_cast<cmsUInt32Number>(count));
}

void useColourSource(DecodedPicture *out, const ColourSource &source) {
    out->colour = colourTransform(source, Pixels::kRgb8, out);
}

void convertPicture(const ColourTransform *transform, unsigned char *rgb, int64_t width,
                    int64_t height) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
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
        srgbProfile();
    }
}
