#pragma once

#include "Platform/Result.hpp"

#include <cairo.h>

namespace velmora::detail {

// The functions of cairo that track pictures use, resolved from the system's cairo when the
// first picture is drawn. Programs do not link cairo: it brings fontconfig, freetype, pixman and
// the X11 libraries, which every start of the command line would otherwise load for nothing.
// Each member has the function's own type and its name without the "cairo_" prefix.
#define VELMORA_CAIRO_FUNCTIONS(X)                                                                           \
    X(arc)                                                                                                   \
    X(clip)                                                                                                  \
    X(create)                                                                                                \
    X(destroy)                                                                                               \
    X(fill)                                                                                                  \
    X(get_source)                                                                                            \
    X(image_surface_create)                                                                                  \
    X(image_surface_create_from_png)                                                                         \
    X(image_surface_get_height)                                                                              \
    X(image_surface_get_width)                                                                               \
    X(line_to)                                                                                               \
    X(move_to)                                                                                               \
    X(paint)                                                                                                 \
    X(pattern_set_filter)                                                                                    \
    X(rectangle)                                                                                             \
    X(rel_line_to)                                                                                           \
    X(restore)                                                                                               \
    X(save)                                                                                                  \
    X(scale)                                                                                                 \
    X(select_font_face)                                                                                      \
    X(set_font_size)                                                                                         \
    X(set_line_cap)                                                                                          \
    X(set_line_join)                                                                                         \
    X(set_line_width)                                                                                        \
    X(set_source_rgb)                                                                                        \
    X(set_source_rgba)                                                                                       \
    X(set_source_surface)                                                                                    \
    X(show_text)                                                                                             \
    X(status_to_string)                                                                                      \
    X(stroke)                                                                                                \
    X(stroke_preserve)                                                                                       \
    X(surface_destroy)                                                                                       \
    X(surface_status)                                                                                        \
    X(surface_write_to_png)                                                                                  \
    X(text_extents)                                                                                          \
    X(text_path)                                                                                             \
    X(translate)

struct CairoLibrary {
// The member name cannot be put in parentheses: it is a declarator.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define VELMORA_CAIRO_MEMBER(name) decltype(&::cairo_##name) name = nullptr;
    VELMORA_CAIRO_FUNCTIONS(VELMORA_CAIRO_MEMBER)
#undef VELMORA_CAIRO_MEMBER

    // The library, loaded on the first call; an Error naming what is missing when cairo cannot be
    // loaded or lacks one of the functions.
    static Result<const CairoLibrary*> shared();
};

} // namespace velmora::detail
