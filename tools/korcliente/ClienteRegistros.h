// ClienteRegistros.h -- a client that sends EBCDIC records, read from a
// file or generated with a sequence number each, and matches the records
// that come back.
#ifndef KOR_TOOLS_KORCLIENTE_CLIENTEREGISTROS_H
#define KOR_TOOLS_KORCLIENTE_CLIENTEREGISTROS_H

#include <string>
#include <vector>

#include "tools/korcliente/Cliente.h"

class ClienteRegistros : public Cliente {
 public:
  ClienteRegistros(const OpcionesCliente& opciones, herramientas::Pantalla& pantalla);

  // Reads the file's lines, when a file was given. False with `error` when
  // it cannot be read or a line makes a record too large.
  bool preparar(std::string* error);

 protected:
  long cantidad() const override;
  std::string unidad(long i, std::string* clave) override;
  bool cortar(std::string& entrada) override;

 private:
  // The text of generated record `i`: the code, its sequence number, then
  // letters up to the record's size. No digit past the number, so no
  // generated record reads as a presentation.
  std::string texto_generado(long i) const;
  void tomar(const char* unidad, size_t largo, bool es_latido);

  std::vector<std::string> lineas_;
};

#endif  // KOR_TOOLS_KORCLIENTE_CLIENTEREGISTROS_H
