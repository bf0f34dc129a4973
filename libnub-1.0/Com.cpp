// Com.cpp -- the message channel, independent of its transport.
#include "libnub-1.0/Com.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include <ace/Message_Block.h>
#include <ace/OS_NS_string.h>

#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/huella.h"

namespace NUB {

namespace {

// Gathers a message as a list of pieces, owned copies from set_dato or borrowed pointers from
// set_puntero, and moves it through the transport hooks enviar_ and recibir_. On the way out,
// enviar settles the cipher key, joins and compresses the pieces, enciphers the result in mode 0,
// and cuts it into frames. On the way in, recibir answers key messages itself and then keeps the
// first data payload as a single piece. Both directions share the six-byte header and the piece
// list, which clean() resets together, so a fresh message is begun before its codes are chosen.
const unsigned char kCabeceraInicial[Com::kLargoCabecera] = {'3', '0', '0', '0', 0, 0};

}  // namespace

Com::Com(int rol) : rol_(rol) {
  std::memset(nombre, 0, sizeof nombre);
  reiniciar_cabecera();
}

Com::~Com() {
  if (traza(75)) log_->log(75, "%s Com::~Com ...\n", nombre);
  clean();
  clave_canal_.vaciar();
  if (traza(75)) log_->log(75, "%s Com::~Com=>OK\n", nombre);
}

void Com::set_nombre(const char* texto) {
  std::memset(nombre, 0, sizeof nombre);
  if (texto != nullptr) ACE_OS::strsncpy(nombre, texto, sizeof nombre);
}

void Com::reiniciar_cabecera() { std::memcpy(cabecera_, kCabeceraInicial, sizeof cabecera_); }

void Com::set_cabecera(const unsigned char cabecera[kLargoCabecera]) {
  std::memcpy(cabecera_, cabecera, sizeof cabecera_);
}

int Com::set_compresion(char codigo) {
  cabecera_[1] = static_cast<unsigned char>(codigo);
  return 0;
}

int Com::set_cifrado(char codigo) {
  cabecera_[2] = static_cast<unsigned char>(codigo);
  return 0;
}

// Frees the owned copies and drops borrowed pointers without touching the caller's memory. The
// whole header goes back to its initial bytes, codes included, so set_compresion and set_cifrado
// count only when called after the last clean(). Cipher keys and hubo_intercambio_ survive.
void Com::clean() {
  if (traza(75)) log_->log(75, "%s Com::clean() size=%d\n", nombre, static_cast<int>(piezas_.size()));
  while (!piezas_.empty()) piezas_.pop_back();
  if (traza(75)) log_->log(75, "%s Com::clean() header => init\n", nombre);
  reiniciar_cabecera();
  if (traza(75)) log_->log(75, "%s Com::clean() header=>init=>OK\n", nombre);
}

// ---------------------------------------------------------------------------
// Pieces

long long Com::total_piezas() const {
  long long total = 0;
  for (const Pieza& p : piezas_) total += p.largo;
  return total;
}

const char* Com::get_dato(unsigned indice) const {
  return indice < piezas_.size() ? piezas_[indice].datos : nullptr;
}

// For a valid index this is the sum over all pieces, not the length of that one: with pieces of 10
// and 20 bytes, indexes 0 and 1 both give 30 and index 2 gives -1.
int Com::get_longitud(unsigned indice) const {
  return indice < piezas_.size() ? static_cast<int>(total_piezas()) : -1;
}

void Com::volcar_pieza(const Pieza& pieza) {
  if (traza(90)) log_->volcar(90, false, pieza.datos, pieza.largo);
}

// One piece, or none at all: a bad length or no memory leaves the pieces as
// they were.
int Com::agregar(const void* datos, int largo, bool copiar) {
  // Keeping the sum within INT_MAX lets get_longitud and comprimir narrow it to int without loss.
  // A null pointer is accepted only with length 0.
  if (largo < 0 || (largo > 0 && datos == nullptr) || total_piezas() + largo > INT_MAX) {
    if (traza(0)) log_->log(0, "%s Com::set_dato() ERROR pieza invalida len=%d\n", nombre, largo);
    return -1;
  }
  try {
    Pieza pieza{nullptr, static_cast<const char*>(datos), largo};
    if (copiar) {
      pieza.copia.reset(new char[static_cast<size_t>(largo)]);
      if (largo > 0) std::memcpy(pieza.copia.get(), datos, static_cast<size_t>(largo));
      pieza.datos = pieza.copia.get();
    }
    // Moving the piece hands over the unique_ptr without moving the heap bytes, so datos still
    // points at the copy, even when the vector grows.
    piezas_.push_back(std::move(pieza));
  } catch (const std::bad_alloc& e) {
    if (traza(0)) log_->log(0, "%s::Svc() badalloc ERROR new pieza %s\n", nombre, e.what());
    return -1;
  }
  return 0;
}

int Com::agregar_pares(const Par* pares, int cantidad, bool copiar) {
  if (cantidad < 0 || (cantidad > 0 && pares == nullptr)) {
    if (traza(0)) log_->log(0, "%s Com::set_dato() ERROR pares invalidos n=%d\n", nombre, cantidad);
    return -1;
  }
  // Marks where this call began: a failure part-way drops the pairs added here and leaves earlier
  // pieces. If the caller passed cont as false, the old message is already gone by then.
  const size_t antes = piezas_.size();
  for (int i = 0; i < cantidad; ++i) {
    if (agregar(pares[i].datos, pares[i].largo, copiar) != 0) {
      piezas_.resize(antes);
      return -1;
    }
    if (!copiar) volcar_pieza(piezas_.back());
  }
  return 0;
}

int Com::agregar_bloques(const ACE_Message_Block* bloque, bool copiar) {
  const size_t antes = piezas_.size();
  // Follows cont() only, one piece per block, and leaves the read pointers where they are.
  for (const ACE_Message_Block* b = bloque; b != nullptr; b = b->cont()) {
    if (b->length() > static_cast<size_t>(INT_MAX) ||
        agregar(b->rd_ptr(), static_cast<int>(b->length()), copiar) != 0) {
      piezas_.resize(antes);
      return -1;
    }
    if (!copiar) volcar_pieza(piezas_.back());
  }
  return 0;
}

namespace {

long long largo_cadena(const ACE_Message_Block* bloque) {
  long long total = 0;
  for (const ACE_Message_Block* b = bloque; b != nullptr; b = b->cont())
    total += static_cast<long long>(b->length());
  return total;
}

}  // namespace

int Com::set_dato(const void* datos, int largo, bool cont) {
  if (traza(75)) log_->log(75, "%s Com::set_dato(len=%d, cont=%d)\n", nombre, largo, cont ? 1 : 0);
  // clean() runs before the copy, so with cont false datos must not point into this channel's own
  // pieces.
  if (!cont) clean();
  return agregar(datos, largo, true);
}

int Com::set_dato(const Par* pares, int cantidad, bool cont) {
  if (traza(75)) log_->log(75, "%s Com::set_dato(len=%d, cont=%d)\n", nombre, cantidad, cont ? 1 : 0);
  if (!cont) clean();
  return agregar_pares(pares, cantidad, true);
}

int Com::set_dato(const ACE_Message_Block* bloque, bool cont) {
  if (traza(75)) {
    log_->log(75, "%s Com::set_dato(len=%d, cont=%d)\n", nombre, static_cast<int>(largo_cadena(bloque)),
              cont ? 1 : 0);
  }
  if (!cont) clean();
  return agregar_bloques(bloque, true);
}

int Com::set_puntero(const void* datos, int largo, bool cont) {
  if (traza(75)) log_->log(75, "%s Com::set_puntero(len=%d, cont=%d)\n", nombre, largo, cont ? 1 : 0);
  if (!cont) clean();
  // The bytes are borrowed: the caller must keep them alive and unchanged for as long as the
  // channel uses the piece.
  return agregar(datos, largo, false);
}

int Com::set_puntero(const Par* pares, int cantidad, bool cont) {
  if (traza(75)) log_->log(75, "%s Com::set_puntero(len=%d, cont=%d)\n", nombre, cantidad, cont ? 1 : 0);
  if (!cont) clean();
  return agregar_pares(pares, cantidad, false);
}

int Com::set_puntero(const ACE_Message_Block* bloque, bool cont) {
  if (traza(75)) {
    log_->log(75, "%s Com::set_puntero(len=%d, cont=%d)\n", nombre, static_cast<int>(largo_cadena(bloque)),
              cont ? 1 : 0);
  }
  if (!cont) clean();
  return agregar_bloques(bloque, false);
}

// ---------------------------------------------------------------------------
// Keys

void Com::set_clave_cifrado(const char* clave, int largo, char codigo) {
  if (Cifrado_i* cifrado = cifrado_.obtener(codigo)) cifrado->set_clave(clave, largo, 0);
}

void Com::set_clave_canal(const char* clave, int largo) { clave_canal_.fijar(clave, largo); }

// The key itself never goes to the log: its length and fingerprint do.
void Com::traza_clave(const char* clave, size_t largo) {
  if (traza(99)) log_->log(99, "%s clave %s\n", nombre, huella_clave(clave, largo).c_str());
}

// ---------------------------------------------------------------------------
// Sending

int Com::enviar(int modo, int limite) {
  if (traza(75)) log_->log(75, "%s Com::enviar()\n", nombre);
  if (modo != 0 && modo != 1) {
    if (traza(0)) log_->log(0, "%s Com::enviar() ERROR modo=%d no soportado\n", nombre, modo);
    return -1;
  }
  // Done before the pieces are compressed, so a failed key exchange returns -1 with no payload
  // frame written.
  if (verificar_clave() != 0) return -1;

  int largo = 0;
  std::unique_ptr<char[]> buffer = comprimir(modo, &largo);
  // A failed compression sends nothing: enciphering its empty result would
  // put a block of padding alone on the wire.
  if (buffer && modo == 0 && modocifrado() != '0') buffer = cifrar(std::move(buffer), &largo);

  const int rc = enviar_tramas(buffer.get(), largo, limite);
  if (traza(75)) log_->log(75, "%s Com::enviar() RC=%d\n", nombre, rc);
  return rc;
}

int Com::verificar_clave() {
  // The flag is also set by recibir after answering the peer, so an exchange begun by either side
  // ends the checking. While no key is needed it stays unset, and the next send asks again.
  if (!hubo_intercambio_) {
    // A code that names no cipher needs no key here; enciphering with it
    // then fails and nothing is sent.
    Cifrado_i* cifrado = cifrado_.obtener(modocifrado());
    const bool requiere = cifrado != nullptr && cifrado->requiere_clave(0);
    if (traza(75)) {
      log_->log(75, "%s Com::enviar() hubo_intercambio_=%d, modocifrado()=%c, requiere-clave()=%d\n", nombre,
                hubo_intercambio_ ? 1 : 0, modocifrado(), requiere ? 1 : 0);
    }
    if (requiere) {
      if (traza(75)) log_->log(75, "%s Com::enviar()=>llamando intercambio_claves(Com::CLIENTE)\n", nombre);
      if (intercambio_claves(CLIENTE, nullptr, 0) != 0) {
        if (traza(5)) log_->log(5, "%s Com::enviar()=>intercambio_claves(Com::CLIENTE) ERROR\n", nombre);
        return -1;
      }
      if (traza(75)) log_->log(75, "%s Com::enviar()=>intercambio_claves(Com::CLIENTE) EXITOSO\n", nombre);
      hubo_intercambio_ = true;
      return 0;
    }
  }
  // Also reached when no key was needed, so this trace does not prove that an exchange took place.
  if (traza(95)) log_->log(95, "%s Com::enviar()=>intercambio_claves(Com::CLIENTE) YA EFECTUADO\n", nombre);
  return 0;
}

// Mode 1 uses the identity ('0'), so a single piece costs one copy.
std::unique_ptr<char[]> Com::comprimir(int modo, int* largo) {
  const char codigo = modo == 0 ? compresion() : '0';
  const int entrada = static_cast<int>(total_piezas());
  std::unique_ptr<char[]> salida;
  *largo = entrada;
  try {
    if (piezas_.size() == 1) {
      // largo goes in as the input length and comes back as the output length; the array returned
      // is released with delete[], which unique_ptr<char[]> does.
      salida.reset(compresion_.comprimir(piezas_[0].datos, largo, codigo));
      if (!salida) *largo = 0;
      if (traza(75)) log_->log(75, "%s Com::enviar()=> ZIP => longitud=%d\n", nombre, *largo);
    } else {
      // These lists borrow the pieces' bytes and keep the order in which they were added. An empty
      // message takes this path too, with a count of 0.
      std::vector<const char*> datos;
      std::vector<int> largos;
      datos.reserve(piezas_.size());
      largos.reserve(piezas_.size());
      for (const Pieza& p : piezas_) {
        datos.push_back(p.datos);
        largos.push_back(p.largo);
      }
      salida.reset(
          compresion_.comprimir(datos.data(), largos.data(), static_cast<int>(datos.size()), largo, codigo));
    }
  } catch (const std::bad_alloc& e) {
    if (traza(0)) log_->log(0, "%s::Svc() badalloc ERROR new piezas %s\n", nombre, e.what());
    salida.reset();
  }
  if (!salida) *largo = 0;
  if (traza(75)) {
    log_->log(75, "%s Com::enviar()=>LONG ENTRADA=%d => COMPRESION => LONG =%d", nombre, entrada, *largo);
  }
  if (traza(99) && salida) log_->volcar(99, false, salida.get(), *largo);
  return salida;
}

std::unique_ptr<char[]> Com::cifrar(std::unique_ptr<char[]> claro, int* largo) {
  const int entrada = *largo;
  std::unique_ptr<char[]> salida(cifrado_.cifrar(claro.get(), largo, modocifrado()));
  claro.reset();
  if (!salida) *largo = 0;
  if (traza(75))
    log_->log(75, "%s Com::enviar()=>LONG ENTRADA=%d => CIFRADO => LONG =%d", nombre, entrada, *largo);
  if (traza(99)) {
    if (salida) log_->volcar(99, false, salida.get(), *largo);
    log_->log(99, "%s Com::enviar()=>CLAVE", nombre);
    Cifrado_i* cifrado = cifrado_.obtener(modocifrado());
    const char* clave = cifrado != nullptr ? cifrado->get_clave(0) : nullptr;
    const int largo_clave = cifrado != nullptr ? cifrado->get_largo(0) : 0;
    traza_clave(clave, static_cast<size_t>(largo_clave));
  }
  return salida;
}

// Only the payload of each frame is written; the header inside the channel
// follows every frame (flag and length) for the transport and the owner.
int Com::enviar_tramas(const char* datos, int total, int limite) {
  int desplazamiento = 0;
  int restante = total;
  // The body runs at least once, so a total of 0 still makes one call of enviar_ with length 0.
  for (;;) {
    int trama = restante;
    cabecera_[3] = '0';
    // Flag '2' means more frames follow and '0' marks the last. With max_trama_ at 1000, 2500
    // bytes go as 1000 '2', 1000 '2' and 500 '0'; exactly 2000 go as 1000 '2' and 1000 '0', as the
    // comparison is strict.
    if (restante > max_trama_) {
      trama = max_trama_;
      cabecera_[3] = '2';
    }
    // High byte first: a frame of 1000 bytes (0x03E8) gives 3 and 232. Two bytes carry at most
    // 65535, so max_trama_ must not exceed that.
    cabecera_[4] = static_cast<unsigned char>((trama >> 8) & 0xFF);
    cabecera_[5] = static_cast<unsigned char>(trama & 0xFF);
    const int rc = enviar_(datos + desplazamiento, trama, limite);
    // A positive result counts as the whole frame, whatever its value, so enviar_ must not report
    // a partial write as success. Frames already written are not taken back.
    if (rc <= 0) return rc;
    desplazamiento += trama;
    restante -= trama;
    if (traza(75)) {
      log_->log(75, "%s Com::enviar() ENVIADO=%d RESTANTE=%d TOTAL=%d\n", nombre, desplazamiento, restante,
                total);
    }
    if (restante == 0) return desplazamiento;
  }
}

// ---------------------------------------------------------------------------
// Receiving

int Com::recibir(int limite) {
  for (int intercambios = 0;; ++intercambios) {
    if (traza(75)) log_->log(75, "%s Com::recibir()\n", nombre);
    // Resets the header before recibir_ runs, so a flag left by an earlier message is not taken
    // for this one's.
    clean();
    char* recibido = nullptr;
    int largo = 0;
    const int rc = recibir_(&recibido, &largo, limite);
    // Owned at once, ahead of the rc check, so that each return below frees it; recibir_ must
    // therefore give a new[] array or null.
    std::unique_ptr<char[]> buffer(recibido);
    if (rc <= 0) {
      if (traza(0)) log_->log(0, "%s Com::recibir() ERROR RC=%d\n", nombre, rc);
      return rc;
    }
    if (cabecera_[3] == '1') {
      if (largo > kMaxMensajeClave) {
        if (traza(0)) {
          log_->log(0, "%s Com::recibir() ERROR mensaje de clave de %d bytes excede %d\n", nombre, largo,
                    kMaxMensajeClave);
        }
        return -1;
      }
      // Tested before the exchange is made, so at most kMaxIntercambios are answered in one call:
      // with a limit of 3, the fourth key message is refused. Without this a peer could hold the
      // caller here by sending key messages endlessly.
      if (intercambios == kMaxIntercambios) {
        if (traza(0)) {
          log_->log(0, "%s Com::recibir() ERROR intercambio de clave numero %d excede %d\n", nombre,
                    intercambios + 1, kMaxIntercambios);
        }
        return -1;
      }
      if (intercambio_claves(SERVICIO, buffer.get(), largo) != 0) return -1;
      hubo_intercambio_ = true;
      if (traza(75)) log_->log(75, "%s Com::recibir_de_nuevo\n", nombre);
      continue;
    }
    if (traza(75)) {
      log_->log(75, "%s Com::recibir() descifrar (%c) LEN=%d...\n", nombre, modocifrado(), largo);
      log_->log(75, "%s Com::recibir() Cifrado Nulo...\n", nombre);
      log_->log(75, "%s Com::recibir() Compresion Nula...\n", nombre);
    }
    if (!buffer) {
      if (traza(0)) log_->log(0, "%s Com::recibir() ERROR EN DESCOMPRESION\n", nombre);
      return -1;
    }
    if (traza(99)) log_->volcar(99, false, buffer.get(), largo);
    try {
      // Pushed with a bare pointer first and given ownership only once push_back has succeeded, so
      // a bad_alloc leaves the bytes with buffer, which frees them. The later move keeps the
      // address, so datos stays valid.
      piezas_.push_back(Pieza{nullptr, buffer.get(), largo});
    } catch (const std::bad_alloc& e) {
      if (traza(0)) log_->log(0, "%s::Svc() badalloc ERROR new pieza %s\n", nombre, e.what());
      return -1;
    }
    piezas_.back().copia = std::move(buffer);
    return largo;
  }
}

}  // namespace NUB
