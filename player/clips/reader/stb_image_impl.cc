// The one translation unit that compiles stb_image. Its failure reason must stay per thread:
// concurrent decodes on the image pool would otherwise overwrite each other's text.
#ifdef STBI_NO_THREAD_LOCALS
#error "stb_image's failure reason must be thread-local"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#ifndef STBI_THREAD_LOCAL
#error "this stb_image keeps one process-wide failure reason (thread-local since 2.24)"
#endif
