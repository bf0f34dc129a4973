// Desempaque.cpp -- a block's payload deciphered, decompressed and cut.
#include "records/Desempaque.h"

#include <utility>

#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/huella.h"
#include "records/lectores.h"
#include "records/unidades.h"

namespace {

// Turns one received block into a checked buffer of records. abrir drives the work: it drops the
// previous result, steps past the block head, deciphers the payload if asked, recognises a
// heartbeat, then decompresses and checks that the data cuts into whole units. descifrar redirects
// the caller's pointer and length to the plain bytes, while descomprimir stores its output in the
// object. A failure at any stage leaves no records held.
const char kZlib = '1';
const char kAes = '3';

}  // namespace

Desempaque::Desempaque(st_wrk& estado, const char* nombre, int mmax, const Reglas& reglas,
                       NUB::Compresion_Pool& compresion, NUB::Cifrado_Pool& cifrado)
    : Trazas(estado), nombre_(nombre), mmax_(mmax), reglas_(reglas), compresion_(compresion), cifrado_(cifrado) {}

// Pointer and length are cleared together, so datos() gives null exactly when largo() gives 0.
void Desempaque::soltar() {
  registros_.reset();
  largo_ = 0;
}

Desempaque::Resultado Desempaque::abrir(const char* bloque, int largo, bool descifrar, int previo) {
  soltar();
  // This must precede the read of the head's kind byte below, which a shorter block may not have.
  if (bloque == nullptr || largo < kCabeceraBloque) {
    trazar(0, "%s::Svc() ERROR EN DESCOMPRESION\n", nombre_);
    return Resultado::error;
  }
  const char* datos = bloque + kCabeceraBloque;
  int n = largo - kCabeceraBloque;
  // Owns the deciphered bytes. After descifrar, `datos` points into this buffer, so it has to live
  // until descomprimir has read them.
  std::unique_ptr<char[]> claro;
  if (descifrar && !this->descifrar(datos, n, bloque[kLargoCampo] == kBloqueCifrado, previo, claro))
    return Resultado::error;
  // Looks at the payload after any deciphering, and compares its length and one byte only. It has
  // to come before decompression, because a heartbeat carries no compressed records.
  if (n == kLargoLatido && static_cast<unsigned char>(datos[kLargoCampo]) == latido[kLargoCampo]) {
    trazar(75, "%s=>latido DLV ...\n", nombre_);
    return Resultado::latido;
  }
  // cortados reads what descomprimir has just stored, hence the order. When the cut fails the
  // records are already in the object, and soltar takes them out again.
  if (!descomprimir(datos, n) || !cortados()) {
    soltar();
    return Resultado::error;
  }
  return Resultado::registros;
}

// On success `datos` and `largo` describe the payload inside `claro`.
bool Desempaque::descifrar(const char*& datos, int& largo, bool cabeza_interior, int previo,
                           std::unique_ptr<char[]>& claro) {
  if (reglas_.trazar_clave) {
    trazar(400, "%s::svc() clave de encripcion.\n", nombre_);
    // The codec is requested only when level 400 is being traced; otherwise the pointer stays null
    // and the dump is skipped.
    NUB::Cifrado_i* const aes = traza(400) ? cifrado_.obtener(kAes) : nullptr;
    if (aes != nullptr)
      NUB::volcar_clave(log(), 400, aes->get_clave(0), static_cast<size_t>(aes->get_largo(0)));
  }
  volcar(400, reglas_.ebcdic, datos, largo);
  // Goes in as the enciphered length and comes back as the plain length. `largo` keeps the old
  // value until the result has been accepted.
  int n = largo;
  claro.reset(cifrado_.descifrar(datos, &n, kAes));
  if (!claro || n <= 0) {
    trazar(0, "%s::Svc() ERROR EN DESENCRIPCION\n", nombre_);
    return false;
  }
  trazar(0, "%s::Svc() info luego del descifrado length %u\n", nombre_, static_cast<unsigned>(n));
  trazar(10, "%s::Svc() data comprimida %d , %d\n", nombre_, previo, n);
  // A kind 2 payload deciphers to a heartbeat or to an inner block head
  // followed by the compressed records.
  const int cabeza = cabeza_interior && n > kCabeceraBloque ? kCabeceraBloque : 0;
  // With an inner head, 120 plain bytes become 115 starting at offset 5. A payload of exactly 5
  // bytes keeps all of them, so the length left is never zero.
  datos = claro.get() + cabeza;
  largo = n - cabeza;
  trazar(300, "%s::svc()=>delete[] crypt..\n", nombre_);
  trazar(300, "%s::svc()=>asigno crypt a buffer.ptr ..\n", nombre_);
  if (reglas_.escritor) volcar(400, reglas_.ebcdic, datos, largo);
  return true;
}

bool Desempaque::descomprimir(const char* datos, int largo) {
  trazar(300, "%s::svc()=>descomprimiendo ..\n", nombre_);
  int n = largo;
  std::unique_ptr<char[]> registros(compresion_.descomprimir(datos, &n, kZlib));
  // The limit applies to the decompressed size, known only once the codec has run. Exactly mmax_
  // bytes still pass.
  if (registros && n > mmax_) {
    trazar(0, "%s::Svc() ERROR EN DESCOMPRESION LARGO EXCESIVO %d\n", nombre_, n);
    registros.reset();
    trazar(300, "%s::svc()=>eliminado ptrdata ..\n", nombre_);
    return false;
  }
  // The two callers log the same line at different points: the host reader before the failure
  // test, so it appears even when decompression failed, the writer only after success.
  if (!reglas_.escritor) trazar(300, "%s::svc()=>descomprimido ptrdata ..\n", nombre_);
  if (!registros || n <= 0) {
    trazar(0, "%s::Svc() ERROR EN DESCOMPRESION\n", nombre_);
    return false;
  }
  if (reglas_.escritor) trazar(300, "%s::svc()=>descomprimido ptrdata ..\n", nombre_);
  trazar(300, "%s::Svc() copia ptrdata a buffer.ptr len=%d \n", nombre_, n);
  if (reglas_.escritor) {
    volcar(400, reglas_.ebcdic, registros.get(), n);
    trazar(300, "%s::Svc() elimina ptrdata \n", nombre_);
    trazar(300, "%s::Svc() eliminado ptrdata \n", nombre_);
    trazar(50, "%s::Svc() info DESCOMPRESION OK length actual %d\n", nombre_, n);
  }
  // The members change only here, once every test has passed; on an earlier return they stay
  // empty, as abrir left them.
  registros_ = std::move(registros);
  largo_ = n;
  return true;
}

// The records must cut whole: a unit that runs past the data, or a damaged
// head, means the block cannot be trusted, and none of it is passed on.
bool Desempaque::cortados() {
  // The callback does nothing with the units: this pass only finds out where the cutting stops.
  const Recorrido r = cortar_unidades(registros_.get(), largo_, [](const char*, int, bool) { return true; });
  // Whole means that the walk stopped with nothing left over. For 300 bytes, stopping at 300
  // passes; stopping at 100 is reported below as indice=100 resto=200.
  if (r.fin == FinRecorrido::resto && r.indice == largo_) return true;
  if (r.fin == FinRecorrido::danada) {
    avisar_unidad_danada(estado_, nombre_, r.indice, registros_.get() + r.indice, largo_ - r.indice);
    return false;
  }
  trazar(0, "%s::svc()=>ERROR REGISTRO INCOMPLETO indice=%d resto=%d\n", nombre_, r.indice, largo_ - r.indice);
  return false;
}
