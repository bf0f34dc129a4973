// archivos_posix.cpp -- file moves and the log's private files on POSIX
// systems.
#include "platform/archivos.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace plataforma {
namespace {

const mode_t kModoCarpeta = 0750;
const mode_t kModoArchivo = 0640;

// The open(2) flags of an fopen mode; -1 for a mode this layer does not
// take.
int banderas(const char* modo) {
  if (std::strcmp(modo, "r") == 0) return O_RDONLY;
  if (std::strcmp(modo, "a") == 0) return O_WRONLY | O_CREAT | O_APPEND;
  if (std::strcmp(modo, "a+") == 0) return O_RDWR | O_CREAT | O_APPEND;
  if (std::strcmp(modo, "w") == 0) return O_WRONLY | O_CREAT | O_TRUNC;
  if (std::strcmp(modo, "w+") == 0) return O_RDWR | O_CREAT | O_TRUNC;
  return -1;
}

// Copies `desde` into a temporary name beside `hacia`, then renames it over
// `hacia`, so a reader never sees a half-copied target.
int copiar_sobre(const char* desde, const char* hacia) {
  const int origen = ::open(desde, O_RDONLY | O_CLOEXEC);
  if (origen < 0) return errno;
  struct stat datos;
  if (::fstat(origen, &datos) != 0) {
    const int error = errno;
    ::close(origen);
    return error;
  }
  const std::string temporal = std::string(hacia) + ".tmp";
  const mode_t modo = datos.st_mode & 07777;
  const int destino = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, modo);
  // The copy has the original's mode: neither the umask nor a leftover
  // temporary file widens or narrows it.
  if (destino >= 0) ::fchmod(destino, modo);
  if (destino < 0) {
    const int error = errno;
    ::close(origen);
    return error;
  }
  int error = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t leidos = ::read(origen, buffer, sizeof buffer);
    if (leidos == 0) break;
    if (leidos < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    for (ssize_t hecho = 0; hecho < leidos;) {
      const ssize_t escritos = ::write(destino, buffer + hecho, static_cast<size_t>(leidos - hecho));
      if (escritos < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      hecho += escritos;
    }
    if (error != 0) break;
  }
  ::close(origen);
  if (::close(destino) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporal.c_str(), hacia) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporal.c_str());
    return error;
  }
  ::unlink(desde);
  return 0;
}

}  // namespace

int crear_carpeta_privada(const char* ruta) {
  if (::mkdir(ruta, kModoCarpeta) != 0) return -1;
  // mkdir takes the umask off; what was made is set to the mode itself.
  return ::chmod(ruta, kModoCarpeta) == 0 ? 0 : -1;
}

FILE* abrir_archivo_privado(const char* ruta, const char* modo) {
  const int base = banderas(modo);
  if (base == -1) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = -1;
  // Made here (the mode set whatever the umask), or there already (opened
  // as it is); a file that goes or comes in between is tried again.
  for (int intento = 0; fd < 0 && intento < 3; ++intento) {
    if ((base & O_CREAT) != 0) {
      fd = ::open(ruta, base | O_EXCL | O_CLOEXEC, kModoArchivo);
      if (fd >= 0) {
        ::fchmod(fd, kModoArchivo);
        break;
      }
      if (errno != EEXIST) return nullptr;
    }
    fd = ::open(ruta, (base & ~O_CREAT) | O_CLOEXEC);
    if (fd < 0 && (errno != ENOENT || (base & O_CREAT) == 0)) return nullptr;
  }
  if (fd < 0) return nullptr;
  FILE* archivo = ::fdopen(fd, modo);
  if (archivo == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return archivo;
}

int mover_reemplazando(const char* desde, const char* hacia) {
  if (::rename(desde, hacia) == 0) return 0;
  const int error = errno;
  if (error != EXDEV) return error;
  return copiar_sobre(desde, hacia);
}

std::string unir_ruta(const std::string& directorio, const std::string& nombre) {
  return directorio + "/" + nombre;
}

std::string ruta_absoluta(const std::string& ruta) {
  if (ruta.empty() || ruta[0] == '/') return ruta;
  char resuelta[PATH_MAX];
  if (::realpath(ruta.c_str(), resuelta) == nullptr) return ruta;
  return resuelta;
}

}  // namespace plataforma
