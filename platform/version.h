// version.h -- the file version of the running program.
#ifndef KOR_PLATFORM_VERSION_H
#define KOR_PLATFORM_VERSION_H

namespace plataforma {

// The step of the reading that failed, so the caller can say which.
enum class FalloVersion { ninguno, tamano, datos, consulta };

struct VersionArchivo {
  int partes[4] = {0, 0, 0, 0};  // most significant first
  FalloVersion fallo = FalloVersion::ninguno;
  int codigo = 0;  // the system error code of the failed step
};

// The four-part file version of the program file `archivo`. Where programs
// carry a version resource it is read from the file; elsewhere it is the
// version the build gave this program (the project's version), whatever
// `archivo` says. On failure the parts stay 0.0.0.0.
VersionArchivo version_archivo(const char* archivo);

}  // namespace plataforma

#endif  // KOR_PLATFORM_VERSION_H
