// version_windows.cpp -- the fixed file version from the program's version
// resource.
#include "platform/version.h"

#include <vector>
#include <windows.h>

namespace plataforma {

// Reads in three steps, each needing the one before: the resource's size, its bytes, then the
// fixed block inside them. The first step that fails returns at once with its own FalloVersion;
// the parts are filled only after the last.
VersionArchivo version_archivo(const char* archivo) {
  VersionArchivo version;
  DWORD ignorado = 0;
  const DWORD tamano = ::GetFileVersionInfoSizeA(archivo, &ignorado);
  if (tamano == 0) {
    version.fallo = FalloVersion::tamano;
    version.codigo = static_cast<int>(::GetLastError());
    return version;
  }
  std::vector<char> datos(tamano);
  if (!::GetFileVersionInfoA(archivo, 0, tamano, datos.data())) {
    version.fallo = FalloVersion::datos;
    version.codigo = static_cast<int>(::GetLastError());
    return version;
  }
  // Will point into datos, not at a copy, so it is good only while that vector lives.
  VS_FIXEDFILEINFO* fija = nullptr;
  UINT largo = 0;
  if (!::VerQueryValueA(datos.data(), "\\", reinterpret_cast<void**>(&fija), &largo) || fija == nullptr) {
    version.fallo = FalloVersion::consulta;
    version.codigo = static_cast<int>(::GetLastError());
    return version;
  }
  // Each DWORD packs two 16-bit parts, high word first: 0x00020005 in dwFileVersionMS gives 2 and
  // 5.
  version.partes[0] = HIWORD(fija->dwFileVersionMS);
  version.partes[1] = LOWORD(fija->dwFileVersionMS);
  version.partes[2] = HIWORD(fija->dwFileVersionLS);
  version.partes[3] = LOWORD(fija->dwFileVersionLS);
  return version;
}

}  // namespace plataforma
