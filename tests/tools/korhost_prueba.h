// korhost_prueba.h -- the simulator started as a child process for the
// tools' tests, on loopback ports the system chose, and plain-socket reads
// of what it sends.
#ifndef KOR_TESTS_TOOLS_KORHOST_PRUEBA_H
#define KOR_TESTS_TOOLS_KORHOST_PRUEBA_H

#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>
#include <gtest/gtest.h>

#include "common/par_tcp.h"
#include "common/proceso.h"
#include "common/prueba.h"
#include "records/unidades.h"

#ifndef KORHOST_EJECUTABLE
#error "the build must give the path of the korhost program"
#endif

namespace prueba {

// korhost with "-p 0 -f 0" and `palabras` after them, run until detener()
// or the destructor stops it with SIGINT.
class Korhost {
 public:
  explicit Korhost(const std::vector<std::string>& palabras = {}) {
    std::vector<std::string> argumentos = {"korhost", "-p", "0", "-f", "0"};
    argumentos.insert(argumentos.end(), palabras.begin(), palabras.end());
    proceso_.reset(new ProcesoHijo(KORHOST_EJECUTABLE, argumentos, dir_.ruta()));
    if (!proceso_->esperar_salida("korhost: ready")) {
      throw std::runtime_error("korhost did not start: " + proceso_->salida() + proceso_->error());
    }
    puerto_ = puerto_de("standard");
    puerto_fix_ = puerto_de("Fix kind");
  }
  ~Korhost() {
    if (proceso_) proceso_->detener();
  }
  Korhost(const Korhost&) = delete;
  Korhost& operator=(const Korhost&) = delete;

  u_short puerto() const { return puerto_; }
  u_short puerto_fix() const { return puerto_fix_; }
  std::string salida() const { return proceso_->salida(); }
  // Waits until its standard output holds `texto`.
  bool esperar_salida(const std::string& texto) { return proceso_->esperar_salida(texto); }

  // SIGINT, which must end it in time with 0 (a sanitizer's report ends it
  // otherwise, and is shown); then everything it wrote.
  ResultadoProceso detener() {
    ResultadoProceso r = proceso_->detener();
    EXPECT_TRUE(r.terminado) << "korhost did not end on SIGINT";
    EXPECT_EQ(0, r.estado) << r.error;
    return r;
  }

 private:
  u_short puerto_de(const std::string& clase) const {
    std::smatch m;
    const std::string texto = proceso_->salida();
    if (!std::regex_search(texto, m,
                           std::regex("listening on 127\\.0\\.0\\.1:([0-9]+) \\(" + clase + "\\)"))) {
      throw std::runtime_error("korhost did not say where it listens: " + texto);
    }
    return static_cast<u_short>(std::stoi(m[1]));
  }

  DirectorioTemporal dir_;
  std::unique_ptr<ProcesoHijo> proceso_;
  u_short puerto_ = 0;
  u_short puerto_fix_ = 0;
};

inline std::unique_ptr<ACE_SOCK_Stream> conectar(u_short puerto) {
  std::unique_ptr<ACE_SOCK_Stream> stream(new ACE_SOCK_Stream);
  ACE_SOCK_Connector conector;
  ACE_Time_Value limite(10);
  if (conector.connect(*stream, ACE_INET_Addr(puerto, "127.0.0.1"), &limite) == -1) {
    throw std::runtime_error("connect " + std::to_string(puerto));
  }
  return stream;
}

// True once the peer has closed: a read returns the end of the stream
// (bytes that were still on their way are read and dropped).
inline bool cerrada(ACE_SOCK_Stream& stream, int segundos = 10) {
  char byte;
  ACE_Time_Value limite(segundos);
  for (;;) {
    const ssize_t n = stream.recv(&byte, 1, &limite);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

// One unit as the agent's framing cuts it, read by its length field alone:
// 4 EBCDIC digits, and a kind byte that makes it a block (1 to 3: the field
// is the size) or a record (the field is the size less one). Empty when it
// did not come whole.
inline std::string leer_unidad(ACE_SOCK_Stream& stream, int segundos = 10) {
  std::string cabeza = leer_exacto(stream, kCabeceraBloque, segundos);
  if (cabeza.size() < static_cast<size_t>(kCabeceraBloque)) return std::string();
  if (cabeza == std::string(reinterpret_cast<const char*>(latido), kLargoLatido)) return cabeza;
  int largo = 0;
  for (int i = 0; i < kLargoCampo; ++i) {
    const unsigned char c = static_cast<unsigned char>(cabeza[static_cast<size_t>(i)]);
    if (c < 0xF0 || c > 0xF9) return std::string();
    largo = largo * 10 + (c - 0xF0);
  }
  const char tipo = cabeza[kLargoCampo];
  if (tipo < 1 || tipo > 3) ++largo;
  if (largo < kCabeceraBloque) return std::string();
  const std::string resto = leer_exacto(stream, static_cast<size_t>(largo - kCabeceraBloque), segundos);
  if (resto.size() != static_cast<size_t>(largo - kCabeceraBloque)) return std::string();
  return cabeza + resto;
}

}  // namespace prueba

#endif  // KOR_TESTS_TOOLS_KORHOST_PRUEBA_H
