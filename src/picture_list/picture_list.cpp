/*
 * Builds the list of pictures to step through from the names given on the command line.
 * listFromArguments chooses the path: one regular file becomes its folder's listing through
 * folderOf, starting at that file; otherwise each folder named is expanded by addFolder and every
 * other name is kept as given. listPictures reads a folder, keeps the non-hidden entries that pass
 * hasPictureExtension and are regular files (or links to one), and sorts them with comesBefore.
 * Folder problems become lines in `messages`, passed through safeForTerminal.
 */
#include "picture_list.h"

#include "picture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char lowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares the runs of digits at `*a` and `*b` by value and moves both past
// them: negative, zero or positive.
int compareNumbers(const char **a, const char **b) {
    // Leading zeros are skipped first so that "007" and "7" have the same length; a run of only
    // zeros ends with length 0.
    while (**a == '0') {
        ++*a;
    }
    while (**b == '0') {
        ++*b;
    }
    const char *startA = *a;
    const char *startB = *b;
    while (isDigit(**a)) {
        ++*a;
    }
    while (isDigit(**b)) {
        ++*b;
    }
    const ptrdiff_t lengthA = *a - startA;
    const ptrdiff_t lengthB = *b - startB;
    // With the zeros gone, more digits means a larger value, so no number is parsed and a run of
    // any length cannot overflow. For example, "9" against "10" gives lengths 1 and 2, so -1.
    if (lengthA != lengthB) {
        return lengthA < lengthB ? -1 : 1; // fewer significant digits: smaller
    }
    return memcmp(startA, startB, static_cast<size_t>(lengthA));
}

// Names in natural order, case and leading zeros aside.
int compareNaturally(const char *a, const char *b) {
    while (*a != '\0' && *b != '\0') {
        if (isDigit(*a) && isDigit(*b)) {
            const int numbers = compareNumbers(&a, &b);
            if (numbers != 0) {
                return numbers;
            }
            // compareNumbers has already moved both pointers past their digits, so the loop
            // resumes without stepping.
            continue;
        }
        const unsigned char ca = static_cast<unsigned char>(lowerCase(*a));
        const unsigned char cb = static_cast<unsigned char>(lowerCase(*b));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        ++a;
        ++b;
    }
    // One name has run out, so the shorter one, a prefix of the other, comes first: "img" before
    // "img2".
    return *a == '\0' ? (*b == '\0' ? 0 : -1) : 1;
}

// A regular file, or a link to one.
bool isRegularFile(DIR *folder, const dirent *entry) {
    if (entry->d_type == DT_REG) {
        return true;
    }
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
        return false;
    }
    struct stat status;
    // Some file systems report DT_UNKNOWN. With flags 0, fstatat follows a link, so a link counts
    // only when its target is a regular file.
    return fstatat(dirfd(folder), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
}

std::string inFolder(const std::string &folder, const std::string &name) {
    // This avoids a doubled slash: "pics/" and "a.png" give "pics/a.png".
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

void report(std::string *messages, const std::string &folder, const char *reason) {
    const std::string line = messageLine("listPictures", folder, reason);
    *messages += safeForTerminal(line.data(), line.size());
}

// The folder's pictures, as paths, at the end of `paths`.
void addFolder(const std::string &folder, std::vector<std::string> *paths, std::string *messages) {
    std::vector<std::string> names;
    std::string problem;
    if (!listPictures(folder, &names, &problem)) {
        report(messages, folder, problem.c_str());
    } else if (names.empty()) {
        report(messages, folder, "holds no pictures this viewer reads");
    }
    for (const std::string &name : names) {
        paths->push_back(inFolder(folder, name));
    }
}

// The pictures of the folder that holds `path`, starting at it.
PictureList folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    // A bare name lists "."; for "/a.png", substr(0, 0) would be empty, so the folder is "/".
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    // The prefix keeps each path as it was typed, so "./a.png" lists its neighbours as "./b.png".
    const std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = path.substr(prefix.size());
    std::vector<std::string> names;
    std::string problem;
    if (!listPictures(folder, &names, &problem)) {
        // When the folder cannot be read, the file is shown alone.
        return {{path}, 0};
    }
    // lower_bound needs `names` sorted by the same comesBefore order, which listPictures provides.
    auto at = std::lower_bound(names.begin(), names.end(), name, comesBefore);
    if (at == names.end() || *at != name) {
        at = names.insert(at, name); // hidden, or a picture whatever its name
    }
    PictureList list = {{}, static_cast<size_t>(at - names.begin())};
    list.paths.reserve(names.size());
    for (const std::string &each : names) {
        list.paths.push_back(prefix + each);
    }
    return list;
}

bool isFolder(const std::string &name) {
    struct stat status;
    return stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

bool comesBefore(const std::string &a, const std::string &b) {
    const int natural = compareNaturally(a.c_str(), b.c_str());
    // The byte-order tie-break keeps the order strict, so sort and lower_bound treat "IMG1" and
    // "img01" as distinct names.
    return natural != 0 ? natural < 0 : a < b;
}

bool listPictures(const std::string &folder, std::vector<std::string> *names,
                  std::string *problem) {
    // Cleared first, so a folder that cannot be opened leaves `names` empty.
    names->clear();
    DIR *listing = opendir(folder.c_str());
    if (listing == nullptr) {
        *problem = strerror(errno);
        return false;
    }
    while (const dirent *entry = readdir(listing)) {
        if (entry->d_name[0] != '.' && hasPictureExtension(entry->d_name) &&
            isRegularFile(listing, entry)) {
            names->emplace_back(entry->d_name);
        }
    }
    closedir(listing);
    // readdir gives entries in no fixed order, so they are sorted once reading is done.
    std::sort(names->begin(), names->end(), comesBefore);
    return true;
}

bool isPictureInAFolder(const std::string &name) {
    struct stat status;
    return stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

PictureList listFromArguments(const std::vector<std::string> &names, std::string *messages) {
    PictureList list = {{}, 0};
    // Only a single regular file takes the folder route; a single folder goes through the loop
    // below and is expanded there.
    if (names.size() == 1 && isPictureInAFolder(names[0])) {
        return folderOf(names[0]);
    }
    for (const std::string &name : names) {
        if (isFolder(name)) {
            addFolder(name, &list.paths, messages);
        } else {
            list.paths.push_back(name);
        }
    }
    return list;
}
