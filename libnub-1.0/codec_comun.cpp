// codec_comun.cpp -- output rules shared by the compression and cipher methods.
#include "libnub-1.0/codec_comun.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include <cryptopp/cryptlib.h>
#include <cryptopp/misc.h>

#include "libnub-1.0/Cifrado_i.h"
#include "support/utilidades.h"

namespace NUB {
namespace codec {

// Carries the results of compression and cipher methods to the caller, either in a new array or in
// the caller's own buffer. The steps have a fixed order: check the arguments, construct Salida,
// reserve the exact length, write through datos(), then publish with entregar(). Library filters
// reach those steps through drenar, after filtrar or expandir has fed them; the identity methods
// copy directly. Until entregar() runs the caller's arguments are untouched, so an error or
// exception before it leaves them as they were.
Salida::Salida(char** salida, int* largo_salida, bool asignar)
    : salida_(salida),
      largo_salida_(largo_salida),
      asignar_(asignar),
      capacidad_(asignar ? 0 : *largo_salida) {}  // in allocate mode the value on entry means nothing

Salida::Estado Salida::reservar(unsigned long long largo) {
  if (largo > static_cast<unsigned long long>(INT_MAX)) return kInvalida;
  if (asignar_) {
    // Exactly the result's length, zero included: the caller releases every
    // result with delete[], so even an empty one is a real array.
    propio_.reset(new char[static_cast<size_t>(largo)]);
    datos_ = propio_.get();
    return kOk;
  }
  // A negative capacity counts as 0, so it can hold only an empty result.
  if (largo > static_cast<unsigned long long>(capacidad_ < 0 ? 0 : capacidad_)) return kSinEspacio;
  // An empty result needs no buffer, so null is refused only when there are bytes to write.
  if (*salida_ == nullptr && largo > 0) return kInvalida;
  datos_ = *salida_;
  return kOk;
}

void Salida::entregar(int largo) {
  // Ownership passes to the caller here; without release() the destructor would free the array
  // just handed over.
  if (asignar_) *salida_ = propio_.release();
  *largo_salida_ = largo;
}

Salida::Estado drenar(CryptoPP::BufferedTransformation& origen, Salida& destino) {
  const CryptoPP::lword largo = origen.MaxRetrievable();
  const Salida::Estado estado = destino.reservar(largo);
  if (estado != Salida::kOk) return estado;
  if (largo > 0) origen.Get(reinterpret_cast<CryptoPP::byte*>(destino.datos()), static_cast<size_t>(largo));
  // The cast cannot lose anything, since reservar refused lengths above INT_MAX.
  destino.entregar(static_cast<int>(largo));
  return Salida::kOk;
}

Salida::Estado filtrar(CryptoPP::BufferedTransformation& filtro, const char* const* piezas, const int* largos,
                       int cantidad, Salida& destino) {
  for (int i = 0; i < cantidad; ++i) {
    // An empty piece may come with a null pointer, so it is never passed on.
    if (largos[i] > 0) {
      filtro.Put(reinterpret_cast<const CryptoPP::byte*>(piezas[i]), static_cast<size_t>(largos[i]));
    }
  }
  filtro.MessageEnd();
  return drenar(filtro, destino);
}

Salida::Estado expandir(CryptoPP::BufferedTransformation& filtro, const char* entrada, int largo,
                        Salida& destino) {
  // About 1000:1 is the most deflate can expand, so one slice adds at most
  // some tens of megabytes before the check below runs.
  constexpr size_t kTrozo = 64 * 1024;
  const CryptoPP::byte* resto = reinterpret_cast<const CryptoPP::byte*>(entrada);
  size_t quedan = static_cast<size_t>(largo);
  while (quedan > 0) {
    const size_t trozo = quedan < kTrozo ? quedan : kTrozo;
    filtro.Put(resto, trozo);
    resto += trozo;
    quedan -= trozo;
    // Nothing is drained until the end, so this is the total expanded so far and the check has to
    // follow each slice.
    if (filtro.MaxRetrievable() > static_cast<CryptoPP::lword>(INT_MAX)) {
      throw std::length_error("resultado mayor que 2 GB");
    }
  }
  filtro.MessageEnd();
  return drenar(filtro, destino);
}

bool argumentos_validos(char** salida, int* largo_salida, const char* entrada, int largo) {
  if (salida == nullptr || largo_salida == nullptr || largo < 0) return false;
  return largo == 0 || entrada != nullptr;
}

bool piezas_validas(char** salida, int* largo_salida, const char* const* piezas, const int* largos,
                    int cantidad, unsigned long long* total) {
  if (salida == nullptr || largo_salida == nullptr || cantidad < 0) return false;
  if (cantidad > 0 && (piezas == nullptr || largos == nullptr)) return false;
  // Even INT_MAX pieces of INT_MAX bytes add up to less than 2^62, so the sum cannot wrap. Whether
  // it fits an int is left to reservar.
  unsigned long long suma = 0;
  for (int i = 0; i < cantidad; ++i) {
    if (largos[i] < 0 || (largos[i] > 0 && piezas[i] == nullptr)) return false;
    suma += static_cast<unsigned long long>(largos[i]);
  }
  *total = suma;
  return true;
}

std::string concatenar(const char* const* piezas, const int* largos, int cantidad) {
  std::string todo;
  for (int i = 0; i < cantidad; ++i) {
    if (largos[i] > 0) todo.append(piezas[i], static_cast<size_t>(largos[i]));
  }
  return todo;
}

int identidad(char** salida, int* largo_salida, const char* entrada, int largo, bool asignar) {
  if (!argumentos_validos(salida, largo_salida, entrada, largo)) return -1;
  // The output already is the input, so nothing is allocated or copied, in either mode, and the
  // capacity is not looked at.
  if (*salida == entrada && entrada != nullptr) {
    *largo_salida = largo;
    return 0;
  }
  try {
    Salida destino(salida, largo_salida, asignar);
    if (destino.reservar(static_cast<unsigned long long>(largo)) != Salida::kOk) return -1;
    if (largo > 0) std::memcpy(destino.datos(), entrada, static_cast<size_t>(largo));
    destino.entregar(largo);
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int identidad(char** salida, int* largo_salida, const char* const* piezas, const int* largos, int cantidad,
              bool asignar) {
  unsigned long long total = 0;
  if (!piezas_validas(salida, largo_salida, piezas, largos, cantidad, &total)) return -1;
  try {
    Salida destino(salida, largo_salida, asignar);
    if (destino.reservar(total) != Salida::kOk) return -1;
    // Pieces land end to end: lengths 3, 0 and 4 are copied to offsets 0 and 3, and 7 is
    // published.
    size_t posicion = 0;
    for (int i = 0; i < cantidad; ++i) {
      if (largos[i] == 0) continue;
      std::memcpy(destino.datos() + posicion, piezas[i], static_cast<size_t>(largos[i]));
      posicion += static_cast<size_t>(largos[i]);
    }
    destino.entregar(static_cast<int>(total));
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

void error_con_fecha(const char* separador, const char* operacion, const char* detalle) {
  // The line is put together first so that it goes out in a single call.
  const std::string linea = fecha_hora_s() + separador + operacion + " ==>" + detalle + "\n";
  std::fputs(linea.c_str(), stderr);
}

void borrar(std::string& texto) {
  // The wipe comes before clear(), which only resets the length and would leave the bytes in
  // place.
  if (!texto.empty()) CryptoPP::SecureWipeArray(&texto[0], texto.size());
  texto.clear();
}

int codigo_cifrado(Salida::Estado estado) {
  switch (estado) {
    case Salida::kOk:
      return kCifradoOk;
    case Salida::kSinEspacio:
      return kCifradoAreaInsuf;
    default:
      return kCifradoError;
  }
}

}  // namespace codec
}  // namespace NUB
