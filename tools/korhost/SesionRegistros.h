// SesionRegistros.h -- a session on a standard-kind port: the agent's
// presentation answered, its records (alone or in blocks) echoed, records
// generated, heartbeats sent and counted.
#ifndef KOR_TOOLS_KORHOST_SESIONREGISTROS_H
#define KOR_TOOLS_KORHOST_SESIONREGISTROS_H

#include <string>
#include <vector>

#include "tools/korhost/Empaque.h"
#include "tools/korhost/Sesion.h"

class SesionRegistros : public Sesion {
 public:
  SesionRegistros(int numero, const OpcionesHost& opciones, Contadores& contadores,
                  herramientas::Pantalla& pantalla);

 protected:
  bool atender(std::string& entrada) override;
  bool vencer(Reloj::time_point ahora) override;
  Reloj::time_point proximo() const override;
  std::string resumen() const override;

 private:
  bool tomar_unidad(const char* unidad, int largo, bool es_latido);
  bool abrir_bloque(const char* bloque, int largo);
  // Queues a copy of `registro` for the next despachar(), when echoing.
  void devolver(const char* registro, int largo);
  // Sends the queued records, as they are or packed into blocks.
  bool despachar();
  bool generar(Reloj::time_point ahora);
  Reloj::time_point proximo_generado() const;
  void instalar_clave();

  Empaque empaque_;
  bool clave_puesta_ = false;
  bool primera_unidad_ = true;
  std::vector<std::string> salientes_;  // records to send once the current step is done

  Reloj::time_point proximo_latido_;
  bool generando_ = false;  // from the first unit received on
  Reloj::time_point inicio_generacion_;
  std::string codigo_generados_ = "KORH";

  long registros_recibidos_ = 0;
  long bloques_recibidos_ = 0;
  long latidos_recibidos_ = 0;
  long registros_enviados_ = 0;
  long bloques_enviados_ = 0;
  long latidos_enviados_ = 0;
  long generados_ = 0;
};

#endif  // KOR_TOOLS_KORHOST_SESIONREGISTROS_H
