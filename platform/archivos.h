// archivos.h -- file operations whose form differs between platforms.
#ifndef KOR_PLATFORM_ARCHIVOS_H
#define KOR_PLATFORM_ARCHIVOS_H

#include <string>

namespace plataforma {

// Moves the file `desde` to `hacia`, replacing a file already there, and
// copying (then deleting the original) when the two lie on different file
// systems. Returns 0, or a C library error number (ENOENT, ENOMEM, EACCES,
// EEXIST, ...) describing why the move failed; `desde` is then untouched.
int mover_reemplazando(const char* desde, const char* hacia);

// `nombre` inside `directorio`, joined with the platform's own separator.
std::string unir_ruta(const std::string& directorio, const std::string& nombre);

// `ruta` as an absolute path: unchanged when it already is one, otherwise
// resolved against the current directory (with "." and ".." worked out, so
// that taking its parent gives the real parent). When it cannot be resolved
// it is returned unchanged.
std::string ruta_absoluta(const std::string& ruta);

}  // namespace plataforma

#endif  // KOR_PLATFORM_ARCHIVOS_H
