#include "demo/tests/with_sim_run.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_DEMO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_DEMO_UNDER_ASAN 1
#endif
#endif
#ifndef ZEL_DEMO_UNDER_ASAN
#define ZEL_DEMO_UNDER_ASAN 0
#endif

namespace {

QString quoted(const QString& word) { return "'" + QString(word).replace("'", "'\\''") + "'"; }

}  // namespace

WithSimRun runWithSim(const QString& folder, const QString& program, const QStringList& arguments,
                      const QStringList& environment, int ms) {
  WithSimRun run;
  const QString logPath = QDir(folder).filePath("sim.log");
  QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
  variables.insert("ZELSIM_KEEP_LOG", logPath);
  // The platform this build's library trusts.
  variables.insert("ZELSIM_BUILD_DIR", ZEL_DEMO_BUILD_DIR);
  QStringList words{"exec"};
#if ZEL_DEMO_UNDER_ASAN
  // llvmpipe runs the code it compiles from anonymous memory: what that
  // code allocates has no module the leak suppressions can name, and
  // libgcc, looking up its unwind tables, allocates under a lock of its own
  // that the sanitizer's unwinding of the allocation takes again (a hang).
  // softpipe draws the same pictures without compiling any code.
  variables.insert("GALLIUM_DRIVER", "softpipe");
  // Mesa unloads its driver when the display goes, and the driver's
  // one-time allocations then look leaked; loaded from the start it stays.
  if (QFile::exists(ZEL_DEMO_MESA_DRIVER)) words << "env" << quoted("LD_PRELOAD=" ZEL_DEMO_MESA_DRIVER);
#endif
  for (const QString& item : environment) variables.insert(item.section('=', 0, 0), item.section('=', 1));

  // The program's own time limit ends it inside the platform's script, so
  // that the platform stops behind it; the wait below is a last resort.
  words << "timeout"
        << "-k"
        << "5" << QString::number(std::max(1, ms / 1000 - 15)) << quoted(program);
  for (const QString& argument : arguments) words << quoted(argument);
  QProcess process;
  process.setProcessEnvironment(variables);
  process.start("bash", {QString(ZEL_DEMO_SOURCE_ROOT) + "/scripts/with_sim.sh", "sh", "-c",
                         QString("cd %1 && %2").arg(quoted(folder), words.join(' '))});
  run.finished = process.waitForFinished(ms);
  if (!run.finished) {
    process.kill();
    process.waitForFinished(5000);
  }
  run.status = run.finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  QFile log(logPath);
  if (log.open(QIODevice::ReadOnly)) {
    // The services log what they are sent, NUL bytes too, and a Qt 5
    // conversion stops at the first.
    QByteArray text = log.readAll();
    text.replace('\0', ' ');
    run.simLog = QString::fromUtf8(text);
  }
  return run;
}
