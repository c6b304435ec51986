// Times listing a folder the way the viewer does (names only) against the
// other way to tell its pictures, reading each file's first bytes:
//   list_time FOLDER COUNT RUNS
// fills the empty FOLDER with COUNT entries (two fifths pictures by name,
// two fifths other files, a tenth hidden, a twentieth folders, a twentieth
// links), and prints the medians of RUNS, with the page cache warm and,
// when this process may drop it (root), cold:
//   -> pictures=N list_ms=... heads_ms=... cold_list_ms=... cold_heads_ms=...
//      rss_growth_mib=... (what keeping the listing costs the process)

#include "picture_list.h"
#include "viewer_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool fill(const std::string &folder, int count) {
    const char *const kinds[] = {"IMG_%05d.JPG", "photo %d.png", "notes %d.txt", "IMG_%05d.xmp"};
    for (int i = 0; i < count; ++i) {
        char name[64];
        const int kind = i % 20;
        if (kind < 16) {
            snprintf(name, sizeof name, kinds[kind % 4], i);
        } else if (kind < 18) {
            snprintf(name, sizeof name, ".hidden %d.jpg", i);
        } else if (kind == 18) {
            snprintf(name, sizeof name, "folder %d.jpg", i);
            if (mkdir((folder + "/" + name).c_str(), 0700) != 0) {
                return false;
            }
            continue;
        } else {
            snprintf(name, sizeof name, "link %d.png", i);
            if (symlink("photo 1.png", (folder + "/" + name).c_str()) != 0) {
                return false;
            }
            continue;
        }
        const int fd = open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const char *head =
            kind % 4 < 2 ? "\xFF\xD8\xFF\xE0 the start of a JPEG" : "some notes, not a picture";
        const ssize_t size = static_cast<ssize_t>(strlen(head));
        if (fd < 0 || write(fd, head, size) != size || close(fd) != 0) {
            return false;
        }
    }
    return true;
}

// The other way: every regular file's first 16 bytes, compared with two
// signatures.
size_t byFirstBytes(const std::string &folder) {
    DIR *listing = opendir(folder.c_str());
    size_t pictures = 0;
    while (const dirent *entry = listing != nullptr ? readdir(listing) : nullptr) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = openat(dirfd(listing), entry->d_name, O_RDONLY | O_CLOEXEC);
        unsigned char head[16] = {};
        struct stat status;
        if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            pread(fd, head, sizeof head, 0) >= 3 &&
            (memcmp(head, "\xFF\xD8\xFF", 3) == 0 || memcmp(head, "\x89PNG", 4) == 0)) {
            ++pictures;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    if (listing != nullptr) {
        closedir(listing);
    }
    return pictures;
}

bool dropCaches() {
    sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    drop.flush();
    return drop.good();
}

template <typename Work> double medianMs(int runs, bool cold, Work work) {
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        if (cold && !dropCaches()) {
            return -1;
        }
        const auto start = Clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char *argv[]) {
    const int count = argc == 4 ? atoi(argv[2]) : 0;
    const int runs = argc == 4 ? atoi(argv[3]) : 0;
    if (count <= 0 || runs <= 0) {
        fprintf(stderr, "usage: %s FOLDER COUNT RUNS\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    if (!fill(folder, count)) {
        fprintf(stderr, "%s: cannot fill %s\n", argv[0], argv[1]);
        return 1;
    }
    std::vector<std::string> names;
    std::string problem;
    const auto list = [&] {
        if (!listPictures(folder, &names, &problem)) {
            fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
            exit(1);
        }
    };
    size_t headed = 0;
    const auto heads = [&] { headed = byFirstBytes(folder); };
    const double listMs = medianMs(runs, false, list);
    const double headsMs = medianMs(runs, false, heads);
    const double coldListMs = medianMs(runs, true, list);
    const double coldHeadsMs = medianMs(runs, true, heads);
    names.clear();
    names.shrink_to_fit();
    const double before = memoryMiB("self", "VmRSS:");
    list();
    const double after = memoryMiB("self", "VmRSS:");
    printf("pictures=%zu (by their first bytes %zu) list_ms=%.1f heads_ms=%.1f cold_list_ms=%.1f "
           "cold_heads_ms=%.1f rss_growth_mib=%.1f\n",
           names.size(), headed, listMs, headsMs, coldListMs, coldHeadsMs, after - before);
    return 0;
}
