// Empaque.h -- the blocks of one session: the agent's kind-1 and kind-2
// blocks opened into their records, and records packed into kind-3 blocks,
// with the project's own codecs (zlib '1', AES '3').
#ifndef KOR_TOOLS_KORHOST_EMPAQUE_H
#define KOR_TOOLS_KORHOST_EMPAQUE_H

#include <cstddef>
#include <string>
#include <vector>

#include "libnub-1.0/Cifrado_Pool.h"
#include "libnub-1.0/Compresion_Pool.h"

// One per session and its thread: the pools are not shared.
class Empaque {
 public:
  // The most a block may open into: far above what the agent packs (MMAX),
  // low enough that a broken block cannot take the process's memory.
  static const int kMaxAbierto = 1 << 20;

  Empaque() = default;
  Empaque(const Empaque&) = delete;
  Empaque& operator=(const Empaque&) = delete;

  // The session key (32 bytes) becomes the key of the AES cipher.
  void poner_clave(const unsigned char* clave, size_t largo);

  // The records inside the kind-1 or kind-2 block `bloque` (`largo` bytes,
  // head included): a kind-2 payload is deciphered first, then inflated.
  // False with `error` saying which step failed.
  bool abrir(const char* bloque, int largo, std::string* registros, std::string* error);

  // Appends to `unidades` the `registros`, in order, packed into kind-3
  // blocks of at most 9999 bytes each (enciphered when `cifrar`). A record
  // that does not fit a block even alone is appended as it is, and counted
  // in *sueltos. False with `error` when a codec failed.
  bool empaquetar(const std::vector<std::string>& registros, bool cifrar, std::vector<std::string>* unidades,
                  int* sueltos, std::string* error);

 private:
  bool empaquetar(const std::vector<std::string>& registros, size_t desde, size_t hasta, bool cifrar,
                  std::vector<std::string>* unidades, int* sueltos, std::string* error);
  // The payload of a kind-3 block for the records `claro`.
  bool cargar(const std::string& claro, bool cifrar, std::string* carga, std::string* error);

  NUB::Compresion_Pool compresion_;
  NUB::Cifrado_Pool cifrado_;
};

#endif  // KOR_TOOLS_KORHOST_EMPAQUE_H
