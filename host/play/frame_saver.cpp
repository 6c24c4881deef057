/*
 * Tries numbered names in turn until one can be created, then writes the PNG through that same
 * descriptor and reports the name used. Once the file exists, a failure on the way removes it
 * again.
 */
#include "host/play/frame_saver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/media/png_writer.h"

namespace corvantile::host::play {

bool SaveNumberedPng(const std::string &dir, const std::string &stem, const uint32_t *pixels,
                     int width, int height, std::string *path, std::string *error) {
    const std::string prefix = (dir.empty() ? std::string() : dir + "/") + stem + "-";
    for (int n = 1; n <= kMaxSavedFrames; ++n) {
        // Four digits and the terminator fit, since n stops at 9999; 7 becomes "0007".
        char number[8];
        std::snprintf(number, sizeof number, "%04d", n);
        const std::string name = prefix + number + ".png";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a taken name moves on to the next number. Another error, such as a missing folder,
        // ends the search at once.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            *error = "cannot save the frame as " + name + ": " + std::strerror(errno);
            return false;
        }
        FILE *file = fdopen(fd, "wb");
        if (file == nullptr) {
            *error = "cannot save the frame as " + name + ": " + std::strerror(errno);
            // Without a FILE the descriptor is still ours to close; after fdopen succeeds, fclose
            // does it.
            close(fd);
            unlink(name.c_str());
            return false;
        }
        std::string why;
        bool ok = WritePng(file, pixels, width, height, &why);
        // Buffered bytes may reach the disk only here, so a full disk can first show in fclose.
        // The writer's own reason is kept if it failed earlier.
        if (std::fclose(file) != 0 && ok) {
            why = std::strerror(errno);
            ok = false;
        }
        if (!ok) {
            unlink(name.c_str());
            *error = "cannot save the frame as " + name + ": " + why;
            return false;
        }
        *path = name;
        return true;
    }
    *error = "cannot save the frame: " + prefix + "0001.png to " + prefix +
             std::to_string(kMaxSavedFrames) + ".png all exist";
    return false;
}

}  // namespace corvantile::host::play
