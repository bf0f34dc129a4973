// canal_fuzz.cpp -- feeds arbitrary bytes, as a peer's side of the message
// channel, to the frame assembly the TCP channel runs and to the channel's
// receive loop with its key-exchange requests. A message comes out exactly
// as an independent reading of the frames gives it, never beyond the size
// limit; a failed read hands nothing over; every key-exchange request that
// reaches the exchange is at most 64 KiB, and no more than four are
// answered within one receive.
//
// Input: the first byte chooses the message limit and whether the fake
// exchange succeeds; the rest is the byte stream.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_comun.h"
#include "libnub-1.0/Com.h"
#include "libnub-1.0/EnsambladorTramas.h"

namespace {

using fuzz::comprobar;

const int kLimites[] = {NUB::Com::kMaxMensajeClave, 100, 70000, 6};

// The input as the peer's stream: whole reads or the end.
class FuenteMemoria : public NUB::FuenteTramas {
 public:
  FuenteMemoria(const uint8_t* datos, size_t n) : datos_(datos), n_(n) {}
  ssize_t leer(void* destino, size_t n) override {
    if (n > n_ - leidos_) {
      leidos_ = n_;
      return 0;
    }
    std::memcpy(destino, datos_ + leidos_, n);
    leidos_ += n;
    return static_cast<ssize_t>(n);
  }
  size_t leidos() const { return leidos_; }
  bool agotada() const { return leidos_ == n_; }

 private:
  const uint8_t* datos_;
  size_t n_;
  size_t leidos_ = 0;
};

// What one message should be, read from `datos` independently: the joined
// payloads, the last header, the bytes it takes, and whether it is whole
// and within `limite`.
struct Esperado {
  bool entero = false;
  bool excede = false;
  std::string mensaje;
  std::string cabecera;
  size_t consumido = 0;
};

Esperado leer_mensaje(const uint8_t* datos, size_t n, int limite) {
  Esperado e;
  size_t i = 0;
  for (;;) {
    if (n - i < 6) return e;
    e.cabecera.assign(reinterpret_cast<const char*>(datos + i), 6);
    const size_t largo = (static_cast<size_t>(datos[i + 4]) << 8) | datos[i + 5];
    const bool mas = datos[i + 3] == '2';
    i += 6;
    if (largo > 0 && e.mensaje.size() + largo > static_cast<size_t>(limite)) {
      e.excede = true;
      return e;
    }
    if (n - i < largo) return e;
    e.mensaje.append(reinterpret_cast<const char*>(datos + i), largo);
    i += largo;
    if (!mas) break;
  }
  e.entero = true;
  e.consumido = i;
  return e;
}

void probar_ensamblador(const uint8_t* datos, size_t n, int limite) {
  const std::vector<char> entrada = fuzz::copia(datos, n);
  FuenteMemoria fuente(reinterpret_cast<const uint8_t*>(entrada.data()), n);
  NUB::EnsambladorTramas ensamblador(nullptr, "Fuzz", limite);
  char* salida = reinterpret_cast<char*>(&fuente);  // must be overwritten
  int largo = -7;
  const int rc = ensamblador.recibir(fuente, &salida, &largo);
  std::unique_ptr<char[]> mensaje(rc > 0 ? salida : nullptr);
  const Esperado e = leer_mensaje(datos, n, limite);
  if (e.entero) {
    comprobar(rc > 0 && salida != nullptr && largo == static_cast<int>(e.mensaje.size()));
    comprobar(std::memcmp(salida, e.mensaje.data(), e.mensaje.size()) == 0);
    comprobar(fuente.leidos() == e.consumido);
  } else {
    comprobar(rc == (e.excede ? -1 : 0) && salida == nullptr && largo == 0);
  }
  comprobar(ensamblador.hubo_cabecera() == !e.cabecera.empty());
  if (!e.cabecera.empty()) comprobar(std::memcmp(ensamblador.cabecera(), e.cabecera.data(), 6) == 0);
}

// A channel whose transport is the input: recibir_ assembles frames with
// the channel's own assembler; the exchange only records what it is given.
class ComMemoria : public NUB::Com {
 public:
  ComMemoria(const uint8_t* datos, size_t n, int limite, bool intercambio_ok)
      : Com(CLIENTE), fuente_(datos, n), limite_(limite), intercambio_ok_(intercambio_ok) {
    set_nombre("Fuzz");
  }

  int enviar_(const char*, int largo, int) override { return largo; }

  int recibir_(char** salida, int* largo, int) override {
    NUB::EnsambladorTramas ensamblador(nullptr, nombre, limite_);
    const int rc = ensamblador.recibir(fuente_, salida, largo);
    if (ensamblador.hubo_cabecera()) set_cabecera(ensamblador.cabecera());
    return rc;
  }

  int intercambio_claves(int modo, const char* datos, int largo) override {
    comprobar(modo == SERVICIO && datos != nullptr && largo >= 0 && largo <= kMaxMensajeClave);
    if (largo > 0) {  // the whole message is readable
      volatile char borde = datos[0];
      borde = datos[largo - 1];
      (void)borde;
    }
    ++intercambios;
    return intercambio_ok_ ? 0 : -1;
  }

  const FuenteMemoria& fuente() const { return fuente_; }
  int intercambios = 0;

 private:
  FuenteMemoria fuente_;
  int limite_;
  bool intercambio_ok_;
};

void probar_recibir(const uint8_t* datos, size_t n, int limite, bool intercambio_ok) {
  const std::vector<char> entrada = fuzz::copia(datos, n);
  ComMemoria com(reinterpret_cast<const uint8_t*>(entrada.data()), n, limite, intercambio_ok);
  for (int vueltas = 0; vueltas < 64 && !com.fuente().agotada(); ++vueltas) {
    com.intercambios = 0;
    const int rc = com.recibir(0);
    comprobar(com.intercambios <= NUB::Com::kMaxIntercambios);
    if (rc < 0 || (rc == 0 && com.get_dato(0) == nullptr)) break;  // failed, or the peer closed
    comprobar(com.get_longitud(0) == rc && com.cabecera()[3] != '1');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  uint8_t control = 0;
  if (!fuzz::tomar_control(datos, n, &control)) return 0;
  const int limite = kLimites[control % 4];
  probar_ensamblador(datos, n, limite);
  probar_recibir(datos, n, limite, (control & 0x04) == 0);
  return 0;
}
