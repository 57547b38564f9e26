// PNG files through the streaming output file.

#include "fractallevelset/preview/png_file.hpp"
#include "fractallevelset/files/output_file.hpp"
#include "qorbase/messages.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace qorcuda {
namespace fractallevelset {

namespace {

// libpng reports through these: an error is printed once (unless the output
// file has already printed its own) and unwinds to the setjmp in encode.
struct png_target {
    output_file* file;
    const char* path;
};

void on_error(png_structp png, png_const_charp msg)
{
    auto* t = static_cast<png_target*>(png_get_error_ptr(png));
    if (!t->file->failed) qor::error_line("error: cannot write %s: %s", t->path, msg);
    // Does not return: libpng requires its error handler to leave by a jump, here to the setjmp in
    // encode.
    png_longjmp(png, 1);
}

// A warning does not stop the encoding, so it is swallowed and prints no line.
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t n)
{
    auto* t = static_cast<png_target*>(png_get_io_ptr(png));
    // libpng's write callback has no result to return, so a failed write is passed on through
    // png_error, which ends in on_error and never comes back here.
    if (output_write(t->file, data, n) < 0) png_error(png, "write failed");
}

// Does nothing, but must be given: with a null flush function libpng falls back to its own, which
// treats the io pointer as a FILE*.
void on_flush(png_structp) {}

// Only plain locals here: libpng's errors return by longjmp.
int encode(png_target* t, int width, int height, void (*row)(void*, int, unsigned char*), void* ctx, unsigned char* buf)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, t, on_error, on_warning);
    if (png == nullptr) {
        qor::error_line("error: cannot write %s: out of memory", t->path);
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        qor::error_line("error: cannot write %s: out of memory", t->path);
        return -1;
    }
    // Returns 0 when armed and nonzero when on_error jumps back. png and info are set before it
    // and not changed until they are destroyed, so their values are still defined after the jump.
    // The jump runs no destructors, which is why buf belongs to the caller.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    // Must come before png_write_info, which already sends bytes through on_write.
    png_set_write_fn(png, t, on_write, on_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The fastest level: on these pictures (large flat background, noisy
    // surface) it is no larger than the default.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int j = 0; j < height; ++j) {
        row(ctx, j, buf);
        png_write_row(png, buf);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 1;
}

struct whole_picture {
    const unsigned char* rgb;
    int width;
};

void copy_row(void* ctx, int j, unsigned char* buf)
{
    const auto* w = static_cast<const whole_picture*>(ctx);
    // The offset is computed in size_t, so a large picture does not overflow int. With width 4,
    // row 2 starts at byte 3 * 4 * 2 = 24.
    std::memcpy(buf, w->rgb + 3 * static_cast<std::size_t>(w->width) * j, 3 * static_cast<std::size_t>(w->width));
}

} // namespace

int write_png_rows(const char* path, int width, int height, void (*row)(void* ctx, int j, unsigned char* buf),
                   void* ctx, commit_group* group)
{
    // Checked before the sizes are cast to unsigned types, where a negative one would turn into a
    // huge one.
    if (width <= 0 || height <= 0) {
        qor::error_line("error: cannot write %s: a %d x %d picture", path, width, height);
        return -1;
    }
    // Allocated before the file is opened, so running out of memory leaves no output to abort.
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[3 * static_cast<std::size_t>(width)]);
    if (buf == nullptr) {
        qor::error_line("error: cannot write %s: out of memory", path);
        return -1;
    }
    output_file file;
    if (output_open(path, &file) < 0) return -1;
    png_target t{&file, path};
    if (encode(&t, width, height, row, ctx, buf.get()) < 0) {
        output_abort(&file);
        return -1;
    }
    // Reached only after png_write_end has succeeded, so a partly encoded picture is not
    // committed.
    return output_commit_to(&file, group);
}

int write_png_rgb(const char* path, const unsigned char* rgb, int width, int height)
{
    // A local is enough as context: the rows are all copied before write_png_rows returns.
    whole_picture w{rgb, width};
    return write_png_rows(path, width, height, copy_row, &w);
}

} // namespace fractallevelset
} // namespace qorcuda
