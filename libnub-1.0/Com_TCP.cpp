// Com_TCP.cpp -- the message channel over TCP and its RSA key exchange.
#include "libnub-1.0/Com_TCP.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include <ace/ACE.h>
#include <ace/SOCK_Stream.h>
#include <cryptopp/misc.h>

#include "libnub-1.0/Cifrado_i.h"
#include "libnub-1.0/EnsambladorTramas.h"
#include "libnub-1.0/GenerateRSAKeyBin.h"
#include "libnub-1.0/codec_comun.h"
#include "platform/sockets.h"
#include "support/utilidades.h"

namespace NUB {

namespace {

// Serialises the key-pair generation of every channel of the process. It is
// held around generation only, never across socket I/O.
std::mutex bloqueo_claves;

const int kLargoClaveDescifrada = 1024;

// A fresh key for the session cipher. Some ciphers' keys are RSA pairs, so
// their generation takes the key-generation lock too.
void generar_clave_sesion(Cifrado_i* sesion) {
  std::lock_guard<std::mutex> guardia(bloqueo_claves);
  sesion->generar_clave(nullptr, 0);
}

// The reads of an exchange overwrite the channel's header with the peer's;
// the codes the owner chose come back when the exchange ends, so a peer
// cannot change what the channel's next message is compressed or
// enciphered with.
class CodigosGuardados {
 public:
  explicit CodigosGuardados(Com& canal)
      : canal_(canal), compresion_(canal.compresion()), cifrado_(canal.modocifrado()) {}
  ~CodigosGuardados() {
    canal_.set_compresion(compresion_);
    canal_.set_cifrado(cifrado_);
  }
  CodigosGuardados(const CodigosGuardados&) = delete;
  CodigosGuardados& operator=(const CodigosGuardados&) = delete;

 private:
  Com& canal_;
  const char compresion_;
  const char cifrado_;
};

}  // namespace

Com_TCP::Com_TCP(int rol, int limite_intercambio) : Com(rol), limite_intercambio_(limite_intercambio) {}

Com_TCP::~Com_TCP() {
  codec::borrar(clave_privada_);
  codec::borrar(clave_publica_);
  codec::borrar(clave_remota_);
}

void Com_TCP::fijar_limite(int segundos) {
  if (segundos != 0) {
    tiempo_.set(segundos, 0);
    limite_ = &tiempo_;
  } else {
    limite_ = nullptr;
  }
}

int Com_TCP::numero_handle() const {
  return peer_ != nullptr ? plataforma::numero_handle(peer_->get_handle()) : -1;
}

// ---------------------------------------------------------------------------
// Frames

int Com_TCP::enviar_(const char* datos, int largo, int limite) {
  if (traza(75)) log_->log(75, "%s Com_TCP::enviar_(header=%d + len=%d)\n", nombre, kLargoCabecera, largo);
  if (peer_ == nullptr || largo < 0 || (largo > 0 && datos == nullptr)) {
    if (traza(0)) log_->log(0, "%s Com_TCP::enviar_(error=%s)\n", nombre, "sin stream o datos invalidos");
    return -1;
  }
  fijar_limite(limite);
  // The host reader receives on the same socket at the same time: a send
  // must never switch the socket to non-blocking (as ACE's timed sends do
  // while they wait), or the reader's blocking receive would spin.
  size_t enviados = 0;
  if (largo > 0 && plataforma::enviar_todo(peer_->get_handle(), datos, static_cast<size_t>(largo), &enviados,
                                           limite_, abandono_) == -1) {
    const std::string error = texto_errno_s();
    if (traza(0)) log_->log(0, "%s Com_TCP::enviar_(error=%s)\n", nombre, error.c_str());
    return -1;
  }
  if (traza(75)) log_->log(75, "%s Com_TCP::enviar_(enviados=%d)\n", nombre, static_cast<int>(enviados));
  return static_cast<int>(enviados);
}

// The connected socket as the source of frames: each header read starts a
// new wait of at most the operation's limit.
class Com_TCP::FuenteSocket : public FuenteTramas {
 public:
  FuenteSocket(Com_TCP& canal, int limite) : canal_(canal), limite_(limite) {}

  void antes_de_cabecera() override {
    canal_.fijar_limite(limite_);
    if (canal_.traza(75)) {
      canal_.log_->log(75, "%s Com_TCP::recibir_ encabezado POR %d, H=%d", canal_.nombre, kLargoCabecera,
                       canal_.numero_handle());
    }
  }

  ssize_t leer(void* destino, size_t n) override {
    return ACE::recv_n(canal_.peer_->get_handle(), destino, n, canal_.limite_);
  }

 private:
  Com_TCP& canal_;
  const int limite_;
};

int Com_TCP::recibir_(char** salida, int* largo_salida, int limite) {
  if (salida == nullptr || largo_salida == nullptr) return -1;
  *salida = nullptr;
  *largo_salida = 0;
  if (traza(75)) log_->log(75, "%s Com_TCP::recibir_ encabezado...(TO=%d)", nombre, limite);
  if (peer_ == nullptr) {
    if (traza(0)) log_->log(0, "%s Com_TCP::recibir_(error=%s)\n", nombre, "sin stream");
    return -1;
  }
  FuenteSocket fuente(*this, limite);
  EnsambladorTramas ensamblador(log_, nombre, max_mensaje_);
  const int rc = ensamblador.recibir(fuente, salida, largo_salida);
  if (ensamblador.hubo_cabecera()) set_cabecera(ensamblador.cabecera());
  return rc;
}

// ---------------------------------------------------------------------------
// Key exchange

int Com_TCP::intercambio_claves(int modo, const char* datos, int largo) {
  CodigosGuardados codigos(*this);
  try {
    if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves...modocifrado()=%c", nombre, modocifrado());
    Cifrado_i* sesion = pool_cifrado().obtener(modocifrado());
    if (sesion == nullptr) {
      if (traza(0)) {
        log_->log(0, "%s Com_TCP::intercambio_claves=>ERROR cifrado (%c) no registrado", nombre,
                  modocifrado());
      }
      return -1;
    }
    if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves cif=%s", nombre, sesion->descripcion);
    if (modo == CLIENTE) return modo_cliente(sesion);
    if (modo == SERVICIO) return modo_servicio(sesion, datos, largo);
    if (traza(0)) log_->log(0, "%s Com_TCP::intercambio_claves=>ERROR modo=%d", nombre, modo);
    return -1;
  } catch (const std::exception& e) {
    // Growing a key text is the only allocation here that may throw.
    if (traza(0)) log_->log(0, "%s::Svc() badalloc ERROR new clave %s\n", nombre, e.what());
    return -1;
  }
}

int Com_TCP::modo_cliente(Cifrado_i* sesion) {
  if (traza(10))
    log_->log(10, "%s Com_TCP::intercambio_claves=>MODO CLIENTE (CIFRADO=%c)", nombre, modocifrado());
  if (generar_par(nullptr, 0) != 0) return -1;
  if (enviar_clave_publica(false) != 0) return -1;

  std::unique_ptr<char[]> mensaje;
  int largo = 0;
  if (leer_mensaje(&mensaje, &largo) <= 0) return -1;
  clave_remota_.append(mensaje.get(), static_cast<size_t>(largo));
  if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>recepcion OK.\n", nombre);

  switch (rol()) {
    case CLIENTE:
      if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>ROL=CLIENTE=> recibe clave", nombre);
      return recibir_clave(sesion);
    case SERVICIO:
      if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>ROL=SERVICIO=> envia clave", nombre);
      return enviar_mi_clave(sesion, false);
    default:
      if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>FIN CLAVES", nombre);
      return 0;
  }
}

int Com_TCP::modo_servicio(Cifrado_i* sesion, const char* datos, int largo) {
  if (traza(10)) {
    log_->log(10, "%s Com_TCP::intercambio_claves=>MODO SERVICIO (CIFRADO=%c)", nombre, modocifrado());
  }
  if (datos != nullptr && largo > 0) clave_remota_.append(datos, static_cast<size_t>(largo));
  if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>recibiendo clave de remoto=>OK.", nombre);
  traza_clave(clave_remota_.data(), clave_remota_.size());
  if (generar_par(clave_remota_.data(), static_cast<int>(clave_remota_.size())) != 0) return -1;
  if (enviar_clave_publica(true) != 0) return -1;

  switch (rol()) {
    case CLIENTE:
      return recibir_clave(sesion);
    case SERVICIO:
      return enviar_mi_clave(sesion, true);
    default:
      if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>FIN CLAVES", nombre);
      return 0;
  }
}

int Com_TCP::generar_par(const char* semilla, int /*largo_semilla*/) {
  std::lock_guard<std::mutex> guardia(bloqueo_claves);
  if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>GenerateRSAKeyBin...", nombre);
  if (GenerateRSAKeyBin(clave_privada_, clave_publica_, semilla, 1024) == -1) {
    if (traza(0)) log_->log(0, "%s Com_TCP::intercambio_claves=>ERROR GENERANDO CLAVES !!!", nombre);
    return -1;
  }
  if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>GenerateRSAKeyBin OK", nombre);
  return 0;
}

int Com_TCP::enviar_clave_publica(bool volcar) {
  if (traza(10)) {
    log_->log(10, "%s Com_TCP::intercambio_claves=>clave privada=(longitud=%d)", nombre,
              static_cast<int>(clave_privada_.size()));
  }
  traza_clave(clave_privada_.data(), clave_privada_.size());
  if (traza(10)) {
    log_->log(10, "%s Com_TCP::intercambio_claves=>clave publica=(longitud=%d)", nombre,
              static_cast<int>(clave_publica_.size()));
  }
  traza_clave(clave_publica_.data(), clave_publica_.size());
  if (traza(10)) {
    log_->log(10, "%s Com_TCP::intercambio_claves=>enviando header a remoto...", nombre);
    log_->log(10, "%s Com_TCP::intercambio_claves=>enviando clave a remoto...", nombre);
  }
  if (enviar_clave(clave_publica_.data(), static_cast<int>(clave_publica_.size())) != 0) return -1;
  if (volcar) traza_clave(clave_publica_.data(), clave_publica_.size());
  if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>enviando clave a remoto=>OK.", nombre);
  return 0;
}

// A key message: the header with flag '1' and the low 16 bits of the length,
// then the payload, in one gather write without a time limit.
int Com_TCP::enviar_clave(const char* datos, int largo) {
  if (peer_ == nullptr) return -1;
  unsigned char cabecera[kLargoCabecera] = {
      '3', static_cast<unsigned char>(compresion()),        static_cast<unsigned char>(modocifrado()),
      '1', static_cast<unsigned char>((largo >> 8) & 0xFF), static_cast<unsigned char>(largo & 0xFF)};
  iovec iov[2];
  iov[0].iov_base = reinterpret_cast<char*>(cabecera);
  iov[0].iov_len = sizeof cabecera;
  iov[1].iov_base = const_cast<char*>(datos);
  iov[1].iov_len = static_cast<size_t>(largo);
  return ACE::sendv_n(peer_->get_handle(), iov, largo > 0 ? 2 : 1, nullptr) == -1 ? -1 : 0;
}

// A key message from the peer; one beyond kMaxMensajeClave bytes fails the
// exchange.
int Com_TCP::leer_mensaje(std::unique_ptr<char[]>* mensaje, int* largo) {
  char* recibido = nullptr;
  const int rc = recibir_(&recibido, largo, limite_intercambio_);
  mensaje->reset(recibido);
  if (rc > 0 && *largo > kMaxMensajeClave) {
    if (traza(0)) {
      log_->log(0, "%s Com_TCP::intercambio_claves=>ERROR mensaje de clave de %d bytes excede %d", nombre, *largo,
                kMaxMensajeClave);
    }
    mensaje->reset();
    return -1;
  }
  return rc;
}

// RECEIVE KEY: the session key comes enciphered under our public key.
int Com_TCP::recibir_clave(Cifrado_i* sesion) {
  std::unique_ptr<char[]> mensaje;
  int largo = 0;
  if (leer_mensaje(&mensaje, &largo) <= 0) return -1;

  Cifrado_i* rsa = pool_cifrado().obtener('2');
  if (rsa == nullptr) return -1;
  rsa->set_clave(clave_privada_.data(), static_cast<int>(clave_privada_.size()), 0);
  if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>descifrar", nombre);

  char area[kLargoClaveDescifrada];
  char* salida = area;
  int largo_clave = kLargoClaveDescifrada;
  const int rc = rsa->descifrar(&salida, &largo_clave, mensaje.get(), largo, false);
  if (rc != 0) {
    CryptoPP::SecureWipeArray(area, sizeof area);
    return -1;
  }
  if (traza(10)) {
    log_->log(10, "%s Com_TCP::intercambio_claves=>longitud final =%d (%c)", nombre, largo_clave,
              sesion->codigo);
  }
  sesion->set_clave(area, largo_clave, 0);
  // An empty key (or one the cipher could not store) is no key: the
  // exchange must not count as done.
  if (sesion->requiere_clave(0)) {
    CryptoPP::SecureWipeArray(area, sizeof area);
    if (traza(0)) log_->log(0, "%s Com_TCP::intercambio_claves=>ERROR clave recibida vacia", nombre);
    return -1;
  }
  set_clave_canal(area, largo_clave);
  CryptoPP::SecureWipeArray(area, sizeof area);
  if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>FIN CLAVES", nombre);
  return 0;
}

// SEND KEY: a fresh session key (conservar false) or the channel key kept
// from an earlier exchange, enciphered under the peer's public key.
int Com_TCP::enviar_mi_clave(Cifrado_i* sesion, bool conservar) {
  if (!conservar) {
    generar_clave_sesion(sesion);
  } else if (largo_clave_canal() > 0) {
    if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>clave ya existe => se reutiliza", nombre);
    sesion->set_clave(clave_canal(), largo_clave_canal(), 0);
  } else {
    if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>clave no existe => se genera", nombre);
    generar_clave_sesion(sesion);
    set_clave_canal(sesion->get_clave(0), sesion->get_largo(0));
  }
  if (sesion->requiere_clave(0)) {
    if (traza(0)) log_->log(0, "%s Com_TCP::intercambio_claves=>ERROR sin clave de sesion", nombre);
    return -1;
  }

  Cifrado_i* rsa = pool_cifrado().obtener('2');
  if (rsa == nullptr) return -1;
  rsa->set_clave(clave_remota_.data(), static_cast<int>(clave_remota_.size()), 1);
  char* cifrada = nullptr;
  int largo = 0;
  const int rc = rsa->cifrar(&cifrada, &largo, sesion->get_clave(0), sesion->get_largo(0), true);
  std::unique_ptr<char[]> propia(rc == 0 ? cifrada : nullptr);
  if (rc != 0) {
    // A peer key that does not load (damaged, not 1024 bits) leaves nothing
    // to send.
    if (traza(0)) {
      log_->log(0, "%s Com_TCP::intercambio_claves=>ERROR CIFRANDO CLAVE (%s)", nombre, rsa->texto_error(rc));
    }
    return -1;
  }
  if (traza(10)) log_->log(10, "%s Com_TCP::intercambio_claves=>enviando mi-clave a remoto...", nombre);
  const int enviado = enviar_clave(propia.get(), largo);
  propia.reset();
  if (enviado != 0) {
    if (conservar && traza(0)) log_->log(0, "%s Com_TCP::intercambio_claves=>ERROR ENVIANDO CLAVE", nombre);
    return -1;
  }
  if (traza(10)) {
    log_->log(10, "%s Com_TCP::intercambio_claves=>enviando mi-clave a remoto=>OK.", nombre);
    log_->log(10, "%s Com_TCP::intercambio_claves=>FIN CLAVES", nombre);
  }
  return 0;
}

}  // namespace NUB
