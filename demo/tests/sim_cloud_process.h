// Starts the simulated platform's cloud for one test program and stops it
// when the object goes; reads its request log.
//
// The cloud serves every endpoint on one shared port (by default the
// library's built-in endpoint port, so the window's real library reaches
// it), seeded from the given world file. GUI thread only.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QProcess>
#include <QString>

class SimCloudProcess {
 public:
  explicit SimCloudProcess(const QString& worldFile, int sharedPort = builtinPort());
  ~SimCloudProcess();
  SimCloudProcess(const SimCloudProcess&) = delete;
  SimCloudProcess& operator=(const SimCloudProcess&) = delete;

  bool ready() const { return ready_; }
  const QString& error() const { return error_; }

  // Every request the platform received so far, oldest first: the entries
  // of its control endpoint's log ("target", "body", "answer", ...).
  QJsonArray Requests() const;
  // The decoded bodies of the logged requests whose target ends with path.
  QJsonArray BodiesOf(const QString& path) const;
  // From now on the successful answers of path (the whole request path)
  // for the device with this QR code carry result (a JSON text) merged into
  // theirs; an empty result ends it. False when the platform refused.
  bool ServeAnswer(const QString& qrCode, const QString& path, const QByteArray& result);

  static int builtinPort();
  // A loopback TCP port nobody held a moment ago.
  static int freeLoopbackPort();

 private:
  QProcess process_;
  bool ready_ = false;
  QString error_;
  int controlPort_ = 0;
};
