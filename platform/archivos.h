// archivos.h -- file operations whose form differs between platforms.
#ifndef KOR_PLATFORM_ARCHIVOS_H
#define KOR_PLATFORM_ARCHIVOS_H

namespace plataforma {

// Moves the file `desde` to `hacia`, replacing a file already there, and
// copying (then deleting the original) when the two lie on different file
// systems. Returns 0, or a C library error number (ENOENT, ENOMEM, EACCES,
// EEXIST, ...) describing why the move failed; `desde` is then untouched.
int mover_reemplazando(const char* desde, const char* hacia);

}  // namespace plataforma

#endif  // KOR_PLATFORM_ARCHIVOS_H
