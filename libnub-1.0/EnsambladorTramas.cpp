// EnsambladorTramas.cpp -- frames read through a source, joined into one
// message.
#include "libnub-1.0/EnsambladorTramas.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "support/utilidades.h"

namespace NUB {

namespace {

// Builds one message from a run of length-prefixed frames. Each pass reads a header, then its
// payload into a buffer of its own, until a frame whose flag ends the message; the kept buffers
// are then joined, or a lone one is handed over as it is. The header read last stays in the object
// for the caller to inspect.
struct Trama {
  std::unique_ptr<char[]> datos;
  int largo;
};

}  // namespace

void EnsambladorTramas::error_lectura() {
  if (!traza(0)) return;
  const std::string error = texto_errno_s();
  log_->log(0, "%s Com_TCP::recibir_(error=%s)\n", nombre_, error.c_str());
}

// One line per kept frame: 1 when its buffer is released here, 0 for the
// one handed to the caller.
void EnsambladorTramas::liberar(bool entregado, size_t cantidad) {
  if (!traza(0)) return;
  for (size_t i = 0; i < cantidad; ++i)
    log_->log(0, "%s Com_TCP::recibir_ liberar=%d\n", nombre_, entregado ? 0 : 1);
}

int EnsambladorTramas::recibir(FuenteTramas& fuente, char** salida, int* largo_salida) {
  *salida = nullptr;
  *largo_salida = 0;
  // Only the flag is reset; the bytes of an earlier header stay in cabecera_ until the next whole
  // one.
  hubo_cabecera_ = false;
  // Declared outside the try so that the bad_alloc handler can still count the kept frames.
  std::vector<Trama> tramas;
  long long total = 0;
  ssize_t rc = 0;
  // Only logs the releases; the buffers themselves are freed when `tramas` goes out of scope.
  const auto fallo = [&](int resultado) {
    liberar(false, tramas.size());
    return resultado;
  };
  try {
    for (;;) {
      fuente.antes_de_cabecera();
      unsigned char cabecera[kLargoCabecera];
      rc = fuente.leer(cabecera, sizeof cabecera);
      // The source completes the header or reports the end (0) or a failure
      // (-1): a short header never counts as a message.
      if (rc != kLargoCabecera) {
        error_lectura();
        // A partial read has a positive count, which would look like success to the caller, so it
        // becomes -1; 0 and -1 pass through.
        return fallo(rc > 0 ? -1 : static_cast<int>(rc));
      }
      // Bytes 0x01 and 0x2C give 256 + 44 = 300; the range is 0 to 65535, never negative.
      const int largo = (cabecera[4] << 8) | cabecera[5];
      const unsigned char bandera = cabecera[3];
      if (traza(75)) log_->log(75, "%s Com_TCP::recibir_=> header OK, faltan (%d)\n", nombre_, largo);
      if (traza(90)) log_->volcar(90, false, cabecera, kLargoCabecera);
      std::memcpy(cabecera_, cabecera, sizeof cabecera_);
      hubo_cabecera_ = true;

      // An empty frame is not kept: with flag '2' reading goes on, otherwise the message ends with
      // what has been gathered.
      if (largo == 0) {
        if (bandera == '2') continue;
        break;
      }
      // The sum is a long long, so it cannot wrap. With a limit of 1000 and 900 bytes gathered,
      // 100 more pass and 101 fail.
      if (total + largo > max_mensaje_) {
        if (traza(0)) {
          log_->log(0, "%s Com_TCP::recibir_ ERROR mensaje excede maximo (%lld > %d)\n", nombre_, total + largo,
                    max_mensaje_);
        }
        return fallo(-1);
      }
      std::unique_ptr<char[]> datos(new char[static_cast<size_t>(largo)]);
      if (traza(75)) log_->log(75, "%s Com_TCP::recibir_ datos...\n", nombre_);
      rc = fuente.leer(datos.get(), static_cast<size_t>(largo));
      if (rc != largo) {
        error_lectura();
        return fallo(rc > 0 ? -1 : static_cast<int>(rc));
      }
      tramas.push_back(Trama{std::move(datos), largo});
      total += largo;
      if (bandera != '2') break;
    }

    std::unique_ptr<char[]> mensaje;
    if (tramas.size() == 1) {
      mensaje = std::move(tramas[0].datos);
      liberar(true, 1);
    } else {
      // Also reached with no frames, where it makes a zero-length array. The limit check keeps the
      // total within an int.
      mensaje.reset(new char[static_cast<size_t>(total)]);
      size_t posicion = 0;
      for (const Trama& t : tramas) {
        std::memcpy(mensaje.get() + posicion, t.datos.get(), static_cast<size_t>(t.largo));
        posicion += static_cast<size_t>(t.largo);
      }
      liberar(false, tramas.size());
    }
    *salida = mensaje.release();
    *largo_salida = static_cast<int>(total);
    // This is the last read's count, not the message length: payloads of 300 and 20 return 20,
    // with *largo_salida at 320. After a final empty frame it is 6, the header's size.
    return static_cast<int>(rc);
  } catch (const std::bad_alloc& e) {
    if (traza(0)) log_->log(0, "%s::Svc() badalloc ERROR new trama %s\n", nombre_, e.what());
    return fallo(-1);
  }
}

}  // namespace NUB
