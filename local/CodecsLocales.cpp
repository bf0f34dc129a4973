// CodecsLocales.cpp -- the session key and the packing of a local task's
// own blocks.
#include "local/CodecsLocales.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <ace/Message_Block.h>
#include <cryptopp/misc.h>

#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/huella.h"
#include "local/tiempos.h"
#include "records/unidades.h"
#include "support/utilidades.h"

namespace {

// Algorithm codes handed to the pools. Installing, tracing and using the key all go through kAes,
// so the three name the same cipher.
const char kZlib = '1';
const char kAes = '3';

}  // namespace

// Takes no key yet, so the object can be built before the session has one; the session's flag and
// key are read when they are needed.
CodecsLocales::CodecsLocales(st_wrk& estado, const EstadoSesion& sesion, const char* nombre, bool ebcdic, const Reglas& reglas,
                             const ACE_Time_Value& espera_clave, std::function<bool()> parar)
    : Trazas(estado),
      sesion_(sesion),
      nombre_(nombre),
      ebcdic_(ebcdic),
      reglas_(reglas),
      espera_clave_(espera_clave),
      parar_(std::move(parar)) {}

bool CodecsLocales::poner_clave() {
  // clave_puesta_ is a plain bool with no lock, so this method and empaquetar belong to one
  // thread.
  if (clave_puesta_) return true;
  unsigned char clave[EstadoSesion::kClave + 1];
  while (!sesion_.clave(clave)) {
    // A stop leaves here or from the sleep below with clave_puesta_ still false, so a later call
    // starts the wait afresh.
    if (parar_()) return false;
    NUB::volcar_clave(log(), 400, clave, sizeof clave);
    trazar(reglas_.nivel_comparacion, "comparacion %d", 0);
    if (!dormir(espera_clave_, parar_)) return false;
  }
  cifrado_.set_log(log());
  NUB::Cifrado_i* const aes = cifrado_.obtener(kAes);
  if (aes != nullptr)
    aes->set_clave(reinterpret_cast<const char*>(clave), static_cast<int>(EstadoSesion::kClave), 0);
  CryptoPP::SecureWipeArray(clave, sizeof clave);
  trazar_clave();
  clave_puesta_ = true;
  return true;
}

void CodecsLocales::trazar_clave() {
  if (!traza(400)) return;  // with no line to write, the cipher need not be looked up
  trazar(400, "%s::svc() clave de encripcion.\n", nombre_);
  NUB::Cifrado_i* const aes = cifrado_.obtener(kAes);
  if (aes != nullptr)
    NUB::volcar_clave(log(), 400, aes->get_clave(0), static_cast<size_t>(aes->get_largo(0)));
}

// A single size, n, follows the data through the stages: largo on entry, then the compressed size,
// then the enciphered one. Compression comes first because enciphered bytes hardly compress.
Empaque CodecsLocales::empaquetar(const char* datos, int largo, MbPtr& bloque, int* carga) {
  if (reglas_.trazar_compresion) trazar(10, "%s::svc()=>ingreso a comprimir.\n", nombre_);
  int n = largo;
  std::unique_ptr<char[]> comprimido(compresion_.comprimir(datos, &n, kZlib));
  if (reglas_.trazar_compresion) trazar(10, "%s::svc()=>egreso de comprimir.\n", nombre_);
  if (!comprimido || n <= 0) {
    trazar(reglas_.nivel_error_compresion, "%s::svc()=>ERROR en compresion.\n", nombre_);
    return Empaque::error;
  }
  // Read once, so that the payload chosen and the block kind written below agree even if the
  // session's flag changes meanwhile.
  const bool cifrar = sesion_.encriptar();
  std::unique_ptr<char[]> cifrado;
  if (cifrar) {
    if (!clave_puesta_) {
      // The key is awaited only when a block first needs it. poner_clave traces it itself, hence
      // the else: the first block does not trace it twice.
      if (!poner_clave()) return Empaque::fatal;
    } else if (reglas_.clave_en_cada_bloque) {
      trazar_clave();
    }
    cifrado.reset(cifrado_.cifrar(comprimido.get(), &n, kAes));
    if (!cifrado || n <= 0) {
      trazar(0, "%s::Svc() ERROR EN CIFRADO\n", nombre_);
      return reglas_.si_falla;
    }
    if (reglas_.volcar_cifrado) volcar(400, ebcdic_, cifrado.get(), n);
    trazar(10, "%s::Svc() info luego del cifrado length %u\n", nombre_, static_cast<unsigned>(n));
  }
  *carga = n;
  // *carga is already set, so a caller told grande still learns the size. A payload of exactly
  // kMaxBloque - kCabeceraBloque passes and frames to kMaxBloque; one byte more is refused.
  if (n > kMaxBloque - kCabeceraBloque) return Empaque::grande;

  bloque =
      enmarcar(cifrar ? kBloqueCifrado : kBloqueComprimido, cifrar ? cifrado.get() : comprimido.get(), n);
  if (!bloque) return reglas_.si_falla;
  volcar(400, ebcdic_, bloque->rd_ptr(), static_cast<int>(bloque->length()));
  return Empaque::listo;
}

// Frames the `n` packed bytes at `carga` (n leaves the framed size within
// 9999 bytes) in a new data message; null when memory runs out.
MbPtr CodecsLocales::enmarcar(char tipo, const char* carga, int n) {
  trazar(300, "%s::svc()=>ptrdataBloque %d.\n", nombre_, n);
  const int total = n + kCabeceraBloque;
  MbPtr bloque;
  try {
    // A message of ours, which carries the stamp of its records' receipt.
    bloque = reservar_mensaje(static_cast<size_t>(total));
  } catch (const std::bad_alloc& e) {
    // The null returned here becomes si_falla in empaquetar.
    trazar(0, "%s::Svc() badalloc ERROR new bloque+5 Bytes %s\n", nombre_, e.what());
    return nullptr;
  }
  armar_bloque(bloque->wr_ptr(), total, tipo, carga, n);
  if (traza(10)) {  // the length field is translated for this line only
    char cifras[kLargoCampo + 1] = {};
    ebcdic_a_ascii(bloque->wr_ptr(), kLargoCampo, cifras);
    trazar(10, "%s::svc()=>szlargo %s.\n", nombre_, cifras);
  }
  trazar(10, "%s::svc()=>asigno largo.\n", nombre_);
  trazar(10, "%s::svc()=>copio bloque.\n", nombre_);
  trazar(10, "%s::svc()=>seteo puntero.\n", nombre_);
  // armar_bloque filled the buffer without moving the write pointer. Until this step length() is
  // 0, and the dump in empaquetar would show nothing.
  bloque->wr_ptr(static_cast<size_t>(total));
  return bloque;
}
