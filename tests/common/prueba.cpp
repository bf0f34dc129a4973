// prueba.cpp -- shared test helpers.
#include "common/prueba.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "platform/entorno.h"

namespace prueba {

// A name nobody else holds: create_directory says whether this call made it.
DirectorioTemporal::DirectorioTemporal() {
  std::random_device azar;
  for (int intento = 0; intento < 100; ++intento) {
    char nombre[32];
    std::snprintf(nombre, sizeof nombre, "kordlv-%08x", static_cast<unsigned>(azar()));
    const std::filesystem::path ruta = std::filesystem::temp_directory_path() / nombre;
    std::error_code error;
    // A name already taken and a failed creation both give false here, and the next random number
    // is tried; after 100 attempts the constructor throws.
    if (std::filesystem::create_directory(ruta, error)) {
      ruta_ = ruta.string();
      return;
    }
  }
  throw std::runtime_error("temporary directory");
}

DirectorioTemporal::~DirectorioTemporal() {
  // With an error code, a file that cannot be removed does not make the destructor throw.
  std::error_code ignorado;
  std::filesystem::remove_all(ruta_, ignorado);
}

std::string leer_archivo(const std::string& ruta) {
  std::ifstream entrada(ruta, std::ios::binary);
  std::ostringstream contenido;
  // A missing or empty file inserts nothing, and the result is an empty string.
  contenido << entrada.rdbuf();
  // Text the program wrote on Windows ends its lines with CR LF.
  std::string texto = contenido.str();
  // Compacts in place: `hecho` never passes `k`. "a\r\nb\r" becomes "a\nb\r", as the last CR has
  // no LF after it.
  std::string::size_type hecho = 0;
  for (std::string::size_type k = 0; k < texto.size(); ++k) {
    if (texto[k] == '\r' && k + 1 < texto.size() && texto[k + 1] == '\n') continue;
    texto[hecho++] = texto[k];
  }
  texto.resize(hecho);
  return texto;
}

void escribir_archivo(const std::string& ruta, const std::string& contenido) {
  std::ofstream salida(ruta, std::ios::binary | std::ios::trunc);
  salida << contenido;
}

std::vector<std::string> lineas(const std::string& texto) {
  std::vector<std::string> resultado;
  std::istringstream entrada(texto);
  // "a\n\nb\n" gives "a", "" and "b": empty lines count, but the final LF adds none.
  for (std::string linea; std::getline(entrada, linea);) resultado.push_back(linea);
  return resultado;
}

bool existe(const std::string& ruta) { return std::filesystem::exists(ruta); }

CapturaSalida::CapturaSalida(FILE* flujo, int fd) : flujo_(flujo), fd_(fd) {
  // Text buffered before the capture goes to the old destination, not into the file.
  std::fflush(flujo_);
  // The copy is the way back to the original output, and a value of 0 or more marks the capture as
  // active.
  guardado_ = ::dup(fd_);
  // Binary: the stream's descriptor takes this mode, and what is captured
  // is what the program wrote, without a CR added before each LF.
  FILE* destino = std::fopen((dir_ / "salida").c_str(), "wb");
  if (destino == nullptr) throw std::runtime_error("fopen output capture");
  ::dup2(::fileno(destino), fd_);
  // fd_ keeps the file open through its own duplicate.
  std::fclose(destino);
}

CapturaSalida::~CapturaSalida() { restaurar(); }

void CapturaSalida::restaurar() {
  // Makes a second call harmless, as when the destructor follows texto().
  if (guardado_ < 0) return;
  // Must come before the dup2, or text still buffered would miss the file.
  std::fflush(flujo_);
  ::dup2(guardado_, fd_);
  ::close(guardado_);
  guardado_ = -1;
  // Read now and kept, so that repeated calls to texto() give the same text.
  capturado_ = leer_archivo(dir_ / "salida");
}

std::string CapturaSalida::texto() {
  restaurar();
  return capturado_;
}

VariableEntorno::VariableEntorno(const std::string& nombre, const std::optional<std::string>& valor)
    : nombre_(nombre) {
  // Copied into a string, because getenv's pointer may not survive the change below. An unset
  // variable leaves `anterior_` without a value, which differs from one set to "".
  if (const char* actual = std::getenv(nombre.c_str())) anterior_ = actual;
  if (valor) {
    plataforma::fijar_variable_entorno(nombre.c_str(), valor->c_str());
  } else {
    plataforma::quitar_variable_entorno(nombre.c_str());
  }
}

VariableEntorno::~VariableEntorno() {
  if (anterior_) {
    plataforma::fijar_variable_entorno(nombre_.c_str(), anterior_->c_str());
  } else {
    plataforma::quitar_variable_entorno(nombre_.c_str());
  }
}

}  // namespace prueba
