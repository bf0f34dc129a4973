// Empaque.cpp -- opening the agent's blocks and packing kind-3 blocks.
#include "tools/korhost/Empaque.h"

#include <memory>

#include "libnub-1.0/Cifrado_i.h"
#include "records/unidades.h"

namespace {

const char kZlib = '1';
const char kAes = '3';
// What one block is first tried with: a batch this large is split before it
// is packed, so the agent never has to open more than it takes (MMAX).
const size_t kMaxLote = 32768;

}  // namespace

void Empaque::poner_clave(const unsigned char* clave, size_t largo) {
  NUB::Cifrado_i* const aes = cifrado_.obtener(kAes);
  if (aes != nullptr) aes->set_clave(reinterpret_cast<const char*>(clave), static_cast<int>(largo), 0);
}

bool Empaque::abrir(const char* bloque, int largo, std::string* registros, std::string* error) {
  const char* datos = bloque + kCabeceraBloque;
  int n = largo - kCabeceraBloque;
  std::unique_ptr<char[]> claro;
  if (bloque[kLargoCampo] == kBloqueCifrado) {
    claro.reset(cifrado_.descifrar(datos, &n, kAes));
    if (!claro || n <= 0) {
      *error = "the block does not decipher under the session key";
      return false;
    }
    datos = claro.get();
  }
  std::unique_ptr<char[]> abierto(compresion_.descomprimir(datos, &n, kZlib));
  if (!abierto || n <= 0) {
    *error = "the block does not inflate";
    return false;
  }
  if (n > kMaxAbierto) {
    *error = "the block opens into " + std::to_string(n) + " bytes";
    return false;
  }
  registros->assign(abierto.get(), static_cast<size_t>(n));
  return true;
}

bool Empaque::empaquetar(const std::vector<std::string>& registros, bool cifrar,
                         std::vector<std::string>* unidades, int* sueltos, std::string* error) {
  return empaquetar(registros, 0, registros.size(), cifrar, unidades, sueltos, error);
}

// Tries [desde, hasta) as one block; a batch whose payload is too large is
// halved until every half fits. Text packs well, so most batches go whole.
bool Empaque::empaquetar(const std::vector<std::string>& registros, size_t desde, size_t hasta, bool cifrar,
                         std::vector<std::string>* unidades, int* sueltos, std::string* error) {
  if (desde >= hasta) return true;
  std::string claro;
  for (size_t i = desde; i < hasta; ++i) claro += registros[i];
  if (claro.size() <= kMaxLote) {
    std::string carga;
    if (!cargar(claro, cifrar, &carga, error)) return false;
    if (carga.size() <= static_cast<size_t>(kMaxBloque - kCabeceraBloque)) {
      std::string bloque(carga.size() + kCabeceraBloque, '\0');
      armar_bloque(&bloque[0], static_cast<int>(bloque.size()), kBloqueEmpaquetado, carga.data(),
                   static_cast<int>(carga.size()));
      unidades->push_back(bloque);
      return true;
    }
  }
  if (hasta - desde == 1) {
    unidades->push_back(registros[desde]);
    ++*sueltos;
    return true;
  }
  const size_t mitad = desde + (hasta - desde) / 2;
  return empaquetar(registros, desde, mitad, cifrar, unidades, sueltos, error) &&
         empaquetar(registros, mitad, hasta, cifrar, unidades, sueltos, error);
}

bool Empaque::cargar(const std::string& claro, bool cifrar, std::string* carga, std::string* error) {
  int n = static_cast<int>(claro.size());
  std::unique_ptr<char[]> comprimido(compresion_.comprimir(claro.data(), &n, kZlib));
  if (!comprimido || n <= 0) {
    *error = "compression failed";
    return false;
  }
  if (!cifrar) {
    carga->assign(comprimido.get(), static_cast<size_t>(n));
    return true;
  }
  std::unique_ptr<char[]> cifrado(cifrado_.cifrar(comprimido.get(), &n, kAes));
  if (!cifrado || n <= 0) {
    *error = "encipherment failed";
    return false;
  }
  carga->assign(cifrado.get(), static_cast<size_t>(n));
  return true;
}
