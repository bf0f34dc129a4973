// Cifrado_i.h -- the interface of a cipher chosen by a one-character code,
// with the key slots it holds.
#ifndef KOR_LIBNUB_CIFRADO_I_H
#define KOR_LIBNUB_CIFRADO_I_H

namespace NUB {

// Return codes of cifrar and descifrar.
enum : int {
  kCifradoOk = 0,
  kCifradoError = -1,         // general failure
  kCifradoAreaInsuf = -2,     // the result does not fit the output area
  kCifradoSinClave = -3,      // the slot the operation needs holds no key
  kCifradoErrorRsa = -4,      // the RSA library raised an error
  kCifradoErrorLibreria = -5  // the DES-3 or AES library raised an error
};

// The output modes (allocate into a new[] array the caller releases with
// delete[], or write into the caller's buffer whose capacity is
// *largo_salida on entry) are those of Compresion_i.
//
// Key slots hold copies made by set_clave (new[]) and belong to the cipher;
// the destructor releases them. Slot indexes that name no slot of the method
// are ignored by set_clave and give null / 0 from get_clave / get_largo.
// Key bytes are secrets: never log them, log huella_clave() instead.
class Cifrado_i {
 public:
  Cifrado_i(char codigo_metodo, const char* descripcion_metodo)
      : codigo(codigo_metodo), descripcion(descripcion_metodo) {}
  virtual ~Cifrado_i() = default;
  Cifrado_i(const Cifrado_i&) = delete;
  Cifrado_i& operator=(const Cifrado_i&) = delete;

  virtual int cifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                     bool asignar) = 0;
  virtual int cifrar(char** salida, int* largo_salida, const char** piezas, const int* largos, int cantidad,
                     bool asignar) = 0;
  virtual int descifrar(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                        bool asignar) = 0;
  virtual const char* texto_error(int codigo_retorno) = 0;
  // Replaces the key of `slot` with a copy of `largo` bytes; a length of 0
  // or less empties the slot.
  virtual void set_clave(const char* clave, int largo, int slot) = 0;
  // Makes a new key and stores it (what a key is depends on the method).
  virtual void generar_clave(const char* semilla, int largo_semilla) = 0;
  virtual const char* get_clave(int slot) = 0;
  virtual int get_largo(int slot) = 0;
  // True when `slot` names a key slot of the method and it holds no key.
  virtual bool requiere_clave(int slot) = 0;

  const char codigo;
  const char* const descripcion;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_CIFRADO_I_H
