// Runs one program of the tests against the whole simulated platform
// (cloud, relay and streaming device) through scripts/with_sim.sh, the way
// `./dev.sh demo` runs the tour, and collects what it and the platform
// printed. GUI thread only; it blocks until the program ends.
#pragma once

#include <QString>
#include <QStringList>

struct WithSimRun {
  bool finished = false;  // ended within the time allowed
  int status = -1;        // its exit code; -1 when it crashed or was killed
  QString out;
  QString err;
  QString simLog;  // the platform's log, NUL bytes as spaces
};

// Starts program with arguments in folder (the library keeps files in its
// working folder), with environment additions given as "NAME=VALUE", and
// waits at most ms for it.
WithSimRun runWithSim(const QString& folder, const QString& program, const QStringList& arguments,
                      const QStringList& environment, int ms);
