// Tests of the log's file modes on POSIX: whatever the process's umask, the
// log folder the log makes is 0750 and every log file it makes 0640, the
// files of a rotation included.
#include "libnub-1.0/nubLog.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

#include <ace/OS_NS_sys_time.h>
#include <gtest/gtest.h>

#include "common/prueba.h"

namespace {

// The process's umask for the life of the object.
class Umask {
 public:
  explicit Umask(mode_t mascara) : anterior_(::umask(mascara)) {}
  ~Umask() { ::umask(anterior_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t anterior_;
};

mode_t modo(const std::string& ruta) {
  struct stat datos;
  EXPECT_EQ(0, ::stat(ruta.c_str(), &datos)) << ruta;
  return datos.st_mode & 07777;
}

class ModosLog : public ::testing::TestWithParam<mode_t> {
 protected:
  prueba::DirectorioTemporal root_;
  prueba::VariableEntorno raiz_{"KORROOTDIR", root_.ruta()};
  prueba::CapturaStderr stderr_;
};

TEST_P(ModosLog, TheFolderIs0750AndEveryFile0640WhateverTheUmask) {
  const Umask mascara(GetParam());
  std::unique_ptr<NUB::nubLog> log(NUB::crear_log("KORDLV", "log", "KORROOTDIR", 10, 2));
  ASSERT_TRUE(log);
  log->log(0, "primera\n");
  EXPECT_EQ(0750u, modo(root_ / "log"));
  EXPECT_EQ(0640u, modo(root_ / "log/KORDLV.log"));
  log.reset();

  // A day later the file is rotated: the rotated one keeps its mode and the
  // new one is made with it.
  time_t reloj = ACE_OS::gettimeofday().sec();
  NUB::nubLog otro(10, 2);
  otro.set_reloj([&reloj] { return ACE_Time_Value(reloj); });
  ASSERT_EQ(0, otro.abrelog((root_ / "log/OTRO.log").c_str(), (root_.ruta() + "/").c_str()));
  otro.log(0, "hoy\n");
  EXPECT_EQ(0640u, modo(root_ / "log/OTRO.log"));
  reloj += 24 * 3600;
  otro.log(0, "manana\n");
  otro.cierralog();
  int rotados = 0;
  for (const auto& e : std::filesystem::directory_iterator(root_ / "log")) {
    const std::string nombre = e.path().filename().string();
    if (nombre.rfind("OTRO.log.", 0) != 0) continue;
    ++rotados;
    EXPECT_EQ(0640u, modo(e.path().string())) << nombre;
  }
  EXPECT_EQ(1, rotados);
  EXPECT_EQ(0640u, modo(root_ / "log/OTRO.log"));
}

INSTANTIATE_TEST_SUITE_P(Umask, ModosLog, ::testing::Values(mode_t{000}, mode_t{022}, mode_t{077}));

}  // namespace
