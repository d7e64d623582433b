// The engine's own OpenGL 3.3 core function table. Every GL call of the graphics layer goes
// through it, so it is filled once per process from the platform's loader, and a test can put
// a counting table in front of the real one.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

#ifndef GL_TEXTURE_EXTERNAL_OES
// The token comes from an OpenGL ES extension and is absent from the usual desktop headers, so it
// is supplied here to let code that names this texture target compile. The guard keeps a header
// that already defines it from causing a redefinition. Having the name says nothing about support:
// a desktop core context does not accept the target unless the driver offers it.
#define GL_TEXTURE_EXTERNAL_OES 0x8D65
#endif

// X(return type, name, parameter list, argument list)
#define ORYOL_GL_FUNCTIONS(X)                                                                  \
  X(void, Enable, (GLenum cap), (cap))                                                         \
  X(void, Disable, (GLenum cap), (cap))                                                        \
  X(GLboolean, IsEnabled, (GLenum cap), (cap))                                                 \
  X(void, DepthFunc, (GLenum f), (f))                                                          \
  X(void, DepthMask, (GLboolean m), (m))                                                       \
  X(void, StencilFunc, (GLenum f, GLint r, GLuint m), (f, r, m))                               \
  X(void, StencilOp, (GLenum a, GLenum b, GLenum c), (a, b, c))                                \
  X(void, StencilMask, (GLuint m), (m))                                                        \
  X(void, StencilFuncSeparate, (GLenum fc, GLenum f, GLint r, GLuint m), (fc, f, r, m))        \
  X(void, StencilOpSeparate, (GLenum fc, GLenum a, GLenum b, GLenum c), (fc, a, b, c))         \
  X(void, StencilMaskSeparate, (GLenum fc, GLuint m), (fc, m))                                 \
  X(void, BlendFuncSeparate, (GLenum a, GLenum b, GLenum c, GLenum d), (a, b, c, d))           \
  X(void, BlendEquationSeparate, (GLenum a, GLenum b), (a, b))                                 \
  X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))       \
  X(void, BlendColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))              \
  X(void, FrontFace, (GLenum m), (m))                                                          \
  X(void, CullFace, (GLenum m), (m))                                                           \
  X(void, BindBuffer, (GLenum t, GLuint b), (t, b))                                            \
  X(void, GenBuffers, (GLsizei n, GLuint* b), (n, b))                                          \
  X(void, DeleteBuffers, (GLsizei n, const GLuint* b), (n, b))                                 \
  X(void, BufferData, (GLenum t, GLsizeiptr s, const void* d, GLenum u), (t, s, d, u))         \
  X(void, BufferSubData, (GLenum t, GLintptr o, GLsizeiptr s, const void* d), (t, o, s, d))    \
  X(void, EnableVertexAttribArray, (GLuint i), (i))                                            \
  X(void, DisableVertexAttribArray, (GLuint i), (i))                                           \
  X(void, VertexAttribPointer,                                                                 \
    (GLuint i, GLint s, GLenum t, GLboolean n, GLsizei st, const void* p),                     \
    (i, s, t, n, st, p))                                                                       \
  X(void, VertexAttribDivisor, (GLuint i, GLuint d), (i, d))                                   \
  X(void, GetVertexAttribiv, (GLuint i, GLenum p, GLint* v), (i, p, v))                        \
  X(void, GetVertexAttribPointerv, (GLuint i, GLenum p, void** v), (i, p, v))                  \
  X(void, GenVertexArrays, (GLsizei n, GLuint* a), (n, a))                                     \
  X(void, DeleteVertexArrays, (GLsizei n, const GLuint* a), (n, a))                            \
  X(void, BindVertexArray, (GLuint a), (a))                                                    \
  X(void, UseProgram, (GLuint p), (p))                                                         \
  X(void, Viewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))                    \
  X(void, BindFramebuffer, (GLenum t, GLuint f), (t, f))                                       \
  X(void, GenFramebuffers, (GLsizei n, GLuint* f), (n, f))                                     \
  X(void, DeleteFramebuffers, (GLsizei n, const GLuint* f), (n, f))                            \
  X(GLenum, CheckFramebufferStatus, (GLenum t), (t))                                           \
  X(void, FramebufferTexture2D, (GLenum t, GLenum a, GLenum tt, GLuint tex, GLint l),          \
    (t, a, tt, tex, l))                                                                        \
  X(void, FramebufferTextureLayer, (GLenum t, GLenum a, GLuint tex, GLint l, GLint y),         \
    (t, a, tex, l, y))                                                                         \
  X(void, FramebufferRenderbuffer, (GLenum t, GLenum a, GLenum rt, GLuint rb), (t, a, rt, rb)) \
  X(void, GetFramebufferAttachmentParameteriv, (GLenum t, GLenum a, GLenum p, GLint* v),       \
    (t, a, p, v))                                                                              \
  X(void, GenRenderbuffers, (GLsizei n, GLuint* r), (n, r))                                    \
  X(void, DeleteRenderbuffers, (GLsizei n, const GLuint* r), (n, r))                           \
  X(void, BindRenderbuffer, (GLenum t, GLuint r), (t, r))                                      \
  X(void, RenderbufferStorage, (GLenum t, GLenum f, GLsizei w, GLsizei h), (t, f, w, h))       \
  X(void, RenderbufferStorageMultisample, (GLenum t, GLsizei s, GLenum f, GLsizei w, GLsizei h), \
    (t, s, f, w, h))                                                                           \
  X(void, GetRenderbufferParameteriv, (GLenum t, GLenum p, GLint* v), (t, p, v))               \
  X(void, DrawBuffers, (GLsizei n, const GLenum* b), (n, b))                                   \
  X(void, ReadBuffer, (GLenum b), (b))                                                         \
  X(void, ClearBufferfv, (GLenum b, GLint i, const GLfloat* v), (b, i, v))                     \
  X(void, ClearBufferfi, (GLenum b, GLint i, GLfloat d, GLint s), (b, i, d, s))                \
  X(void, ClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))              \
  X(void, ClearDepth, (GLdouble d), (d))                                                       \
  X(void, ClearStencil, (GLint s), (s))                                                        \
  X(void, Clear, (GLbitfield m), (m))                                                          \
  X(void, BlitFramebuffer,                                                                     \
    (GLint a, GLint b, GLint c, GLint d, GLint e, GLint f, GLint g, GLint h, GLbitfield m,     \
     GLenum fl),                                                                               \
    (a, b, c, d, e, f, g, h, m, fl))                                                           \
  X(void, ActiveTexture, (GLenum u), (u))                                                      \
  X(void, BindTexture, (GLenum t, GLuint tex), (t, tex))                                       \
  X(GLboolean, IsTexture, (GLuint t), (t))                                                     \
  X(void, GenTextures, (GLsizei n, GLuint* t), (n, t))                                         \
  X(void, DeleteTextures, (GLsizei n, const GLuint* t), (n, t))                                \
  X(void, TexParameteri, (GLenum t, GLenum p, GLint v), (t, p, v))                             \
  X(void, GetTexParameteriv, (GLenum t, GLenum p, GLint* v), (t, p, v))                        \
  X(void, TexImage2D,                                                                          \
    (GLenum t, GLint l, GLint i, GLsizei w, GLsizei h, GLint b, GLenum f, GLenum ty,           \
     const void* p),                                                                           \
    (t, l, i, w, h, b, f, ty, p))                                                              \
  X(void, TexImage3D,                                                                          \
    (GLenum t, GLint l, GLint i, GLsizei w, GLsizei h, GLsizei d, GLint b, GLenum f,           \
     GLenum ty, const void* p),                                                                \
    (t, l, i, w, h, d, b, f, ty, p))                                                           \
  X(void, CompressedTexImage2D,                                                                \
    (GLenum t, GLint l, GLenum i, GLsizei w, GLsizei h, GLint b, GLsizei s, const void* p),    \
    (t, l, i, w, h, b, s, p))                                                                  \
  X(void, CompressedTexImage3D,                                                                \
    (GLenum t, GLint l, GLenum i, GLsizei w, GLsizei h, GLsizei d, GLint b, GLsizei s,         \
     const void* p),                                                                           \
    (t, l, i, w, h, d, b, s, p))                                                               \
  X(void, TexSubImage2D,                                                                       \
    (GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum ty,           \
     const void* p),                                                                           \
    (t, l, x, y, w, h, f, ty, p))                                                              \
  X(void, TexSubImage3D,                                                                       \
    (GLenum t, GLint l, GLint x, GLint y, GLint z, GLsizei w, GLsizei h, GLsizei d, GLenum f,  \
     GLenum ty, const void* p),                                                                \
    (t, l, x, y, z, w, h, d, f, ty, p))                                                        \
  X(void, PixelStorei, (GLenum p, GLint v), (p, v))                                            \
  X(void, ReadPixels,                                                                          \
    (GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum t, void* p),                     \
    (x, y, w, h, f, t, p))                                                                     \
  X(void, GetIntegerv, (GLenum p, GLint* v), (p, v))                                           \
  X(void, GetIntegeri_v, (GLenum p, GLuint i, GLint* v), (p, i, v))                            \
  X(void, GetFloatv, (GLenum p, GLfloat* v), (p, v))                                           \
  X(void, GetBooleanv, (GLenum p, GLboolean* v), (p, v))                                       \
  X(void, GetBooleani_v, (GLenum p, GLuint i, GLboolean* v), (p, i, v))                        \
  X(const GLubyte*, GetString, (GLenum n), (n))                                                \
  X(GLenum, GetError, (), ())                                                                  \
  X(void, Finish, (), ())                                                                      \
  X(void, Flush, (), ())                                                                       \
  X(void, DrawArrays, (GLenum m, GLint f, GLsizei c), (m, f, c))                               \
  X(void, DrawArraysInstanced, (GLenum m, GLint f, GLsizei c, GLsizei n), (m, f, c, n))        \
  X(void, DrawElements, (GLenum m, GLsizei c, GLenum t, const void* o), (m, c, t, o))          \
  X(void, DrawElementsInstanced, (GLenum m, GLsizei c, GLenum t, const void* o, GLsizei n),    \
    (m, c, t, o, n))                                                                           \
  X(GLuint, CreateShader, (GLenum t), (t))                                                     \
  X(void, ShaderSource, (GLuint s, GLsizei n, const GLchar* const* str, const GLint* l),       \
    (s, n, str, l))                                                                            \
  X(void, CompileShader, (GLuint s), (s))                                                      \
  X(void, GetShaderiv, (GLuint s, GLenum p, GLint* v), (s, p, v))                              \
  X(void, GetShaderInfoLog, (GLuint s, GLsizei m, GLsizei* l, GLchar* t), (s, m, l, t))        \
  X(void, DeleteShader, (GLuint s), (s))                                                       \
  X(GLuint, CreateProgram, (), ())                                                             \
  X(void, AttachShader, (GLuint p, GLuint s), (p, s))                                          \
  X(void, BindAttribLocation, (GLuint p, GLuint i, const GLchar* n), (p, i, n))                \
  X(void, LinkProgram, (GLuint p), (p))                                                        \
  X(void, GetProgramiv, (GLuint p, GLenum n, GLint* v), (p, n, v))                             \
  X(void, GetProgramInfoLog, (GLuint p, GLsizei m, GLsizei* l, GLchar* t), (p, m, l, t))       \
  X(void, DeleteProgram, (GLuint p), (p))                                                      \
  X(GLint, GetUniformLocation, (GLuint p, const GLchar* n), (p, n))                            \
  X(void, GetUniformiv, (GLuint p, GLint l, GLint* v), (p, l, v))                              \
  X(void, Uniform1i, (GLint l, GLint v), (l, v))                                               \
  X(void, Uniform4fv, (GLint l, GLsizei c, const GLfloat* v), (l, c, v))                       \
  X(GLsync, FenceSync, (GLenum c, GLbitfield f), (c, f))                                       \
  X(GLenum, ClientWaitSync, (GLsync s, GLbitfield f, GLuint64 t), (s, f, t))                   \
  X(void, DeleteSync, (GLsync s), (s))                                                         \
  X(GLboolean, IsSync, (GLsync s), (s))                                                        \
  X(void, GenSamplers, (GLsizei n, GLuint* s), (n, s))                                         \
  X(void, DeleteSamplers, (GLsizei n, const GLuint* s), (n, s))                                \
  X(void, BindSampler, (GLuint u, GLuint s), (u, s))                                           \
  X(void, SamplerParameteri, (GLuint s, GLenum p, GLint v), (s, p, v))

namespace Oryol {
namespace _priv {

// Members carry the GL name without its gl prefix, so a caller writes glt->Enable(cap) and the
// call goes to whichever table glt points at in that moment. Code that copies a member into a
// variable of its own keeps the old target after a switch. A new table holds only null pointers,
// and calling through one of them is undefined behaviour, so glLoad must have succeeded before the
// first GL call. Callers see the table through a pointer to const and cannot replace an entry;
// glLoad writes to the table objects directly.
struct glTable {
// Turns the list entry for DepthFunc into the member void(APIENTRY* DepthFunc)(GLenum f) =
// nullptr. The parameter list arrives inside its own parentheses, which keeps its commas from
// splitting the macro arguments and then serves as the parentheses of the function type. APIENTRY
// has to stay in the type: on 32-bit Windows GL functions use another calling convention than
// ordinary C++ functions, and a call without it would leave the stack unbalanced.
#define ORYOL_GL_MEMBER(ret, name, params, args) ret(APIENTRY* name) params = nullptr;
  // The same list drives glLoad, so one added X line yields the member here, its lookup, its error
  // message and its counting forwarder, with nothing else to edit. The types in that line must
  // match the GL prototype exactly: the resolved address is cast to the type declared here, so
  // neither compiler nor linker notices a wrong parameter, and the call itself misbehaves. Entries
  // are reached by name, so their order is free, but a name may appear only once because it
  // becomes a struct member.
  ORYOL_GL_FUNCTIONS(ORYOL_GL_MEMBER)
#undef ORYOL_GL_MEMBER
};

// The table in use; filled by glLoad before any context of the process draws.
extern const glTable* glt;

// Resolves every entry once per process; later calls do nothing. Returns false (and logs the
// missing names) when an entry cannot be found.
typedef void (*glAnyFunction)();
// Receives the full GL name, prefix included: the entry Enable is requested as "glEnable". It must
// return null for a name it cannot find, as that is the only failure glLoad tests for. On Windows,
// wglGetProcAddress does not deliver the OpenGL 1.1 functions such as glEnable or glDrawArrays, so
// a resolver there also has to look them up in the system's GL library. The returned pointer has a
// placeholder type and may be called only after the cast back to its real signature, which glLoad
// does.
typedef glAnyFunction (*glProcAddress)(const char* name);
// Runs under std::call_once, so threads that arrive together wait until the first has finished,
// and all of them get the same result. The resolver of a later call is ignored, and a failed load
// is not retried: with one name missing, this call and each later one return false. The entries
// that were found stay filled while the missing ones stay null. Where the platform's lookup
// depends on a current context, as on Windows, one must be current before the first call. The
// counting table is filled in the same step, even after a failure.
bool glLoad(glProcAddress resolve);
// True only after a load that found every entry. False covers two cases that it cannot tell apart:
// glLoad has not run yet, or it ran and at least one name was missing. Once true it stays true,
// because the flag is written only inside the one-time load. It reports on the real entries and
// does not change when the counting table is installed or removed.
bool glIsLoaded();

// Test seam: a table that counts every call and forwards it to the real one.
void glInstallCountingTable();
// Points glt back at the real table, whether or not the counting one was installed. Installing
// does not nest, so a single removal undoes any number of installs. The counter keeps its value
// and can still be read afterwards. Both switches write a plain global pointer, so make them while
// no other thread issues GL calls. Install only after glLoad, because the counting entries are
// null before it.
void glRemoveCountingTable();
// Total of the calls made through the counting table since the last reset, or since process start
// if there was none. Calls made while the real table is in use are not included. The count goes up
// before the call is forwarded, so a call that GL rejects with an error counts too, as do queries
// such as GetError. The total spans all contexts and threads of the process: a BindBuffer in one
// context and a Clear in another give 2.
uint64_t glCallCount();
// Sets the total to zero and leaves the choice of table alone. Installing the counting table does
// not reset anything, so a test that measures one step installs it, resets, runs the step, reads
// the count and removes the table. If the step issues BindBuffer and BufferSubData, the count is
// 2; if it repeats a state that the renderer's cache already holds, the count stays 0. Without the
// reset, calls from an earlier measurement would be added in.
void glResetCallCount();

}  // namespace _priv
}  // namespace Oryol
