// archivos.h -- file operations whose form differs between platforms.
#ifndef KOR_PLATFORM_ARCHIVOS_H
#define KOR_PLATFORM_ARCHIVOS_H

#include <cstdio>
#include <string>

namespace plataforma {

// The log's folder and files hold session numbers, dates and, at high
// levels, relayed records: on POSIX the folder is made 0750 and each file
// 0640 (owner and group only) whatever the process's umask. On Windows they
// take the ACL their folder passes on, as every file of the agent does.
//
// Makes the folder `ruta` so. Returns 0, or -1 with errno (EEXIST when it
// is already there; an existing folder is left as it is).
int crear_carpeta_privada(const char* ruta);

// Opens the file `ruta` as fopen does with `modo` ("r", "a", "a+", "w",
// "w+"); a file that this call creates gets the mode above. An existing
// file keeps its own. Null with errno on failure.
FILE* abrir_archivo_privado(const char* ruta, const char* modo);

// Moves the file `desde` to `hacia`, replacing a file already there, and
// copying (then deleting the original, whose mode the copy keeps) when the
// two lie on different file systems. Returns 0, or a C library error number (ENOENT, ENOMEM, EACCES,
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
