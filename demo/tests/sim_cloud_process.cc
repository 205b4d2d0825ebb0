#include "demo/tests/sim_cloud_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <string>

#include "tests/support/private_loopback.h"

namespace {

// One plain HTTP exchange on loopback; the body of the answer, or empty.
QByteArray httpExchange(int port, const char* method, const char* target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  QByteArray answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      ssize_t got;
      while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<int>(got));
    }
  }
  ::close(fd);
  const int bodyAt = answer.indexOf("\r\n\r\n");
  return bodyAt < 0 ? QByteArray() : answer.mid(bodyAt + 4);
}

}  // namespace

int SimCloudProcess::builtinPort() { return ZEL_DEMO_BUILTIN_PORT; }

int SimCloudProcess::freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

SimCloudProcess::SimCloudProcess(const QString& worldFile, int sharedPort) {
  // The platform takes the library's fixed built-in port: in a loopback of
  // the test's own, nothing else on the machine can hold it.
  zeltest::enterPrivateLoopback();
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.start("/usr/bin/python3", {ZEL_DEMO_SIM_SCRIPT, "cloud", "--ca-dir=" ZEL_DEMO_SIM_CA_DIR,
                                      "--world=" + worldFile, "--shared-port=" + QString::number(sharedPort)});
  QElapsedTimer timer;
  timer.start();
  QByteArray pending;
  while (!ready_ && timer.elapsed() < 15000) {
    if (!process_.waitForReadyRead(200) && process_.state() == QProcess::NotRunning) break;
    pending += process_.readAllStandardOutput();
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
      pending.remove(0, end + 1);
      if (words.size() == 3 && words[0] == "cloud-control") controlPort_ = words[2].toInt();
      if (words.size() == 1 && words[0] == "ready") ready_ = true;
    }
  }
  if (!ready_) error_ = "the simulated cloud did not start: " + QString::fromUtf8(process_.readAllStandardError());
}

SimCloudProcess::~SimCloudProcess() {
  // The platform ends when its standard input closes.
  process_.closeWriteChannel();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(2000);
  }
}

QJsonArray SimCloudProcess::Requests() const {
  if (controlPort_ == 0) return {};
  return QJsonDocument::fromJson(httpExchange(controlPort_, "GET", "/__sim/requests"))
      .object()
      .value("requests")
      .toArray();
}

QJsonArray SimCloudProcess::BodiesOf(const QString& path) const {
  QJsonArray bodies;
  for (const QJsonValue& entry : Requests()) {
    const QJsonObject request = entry.toObject();
    if (!request.value("target").toString().endsWith(path)) continue;
    bodies.append(QJsonDocument::fromJson(request.value("body").toString().toUtf8()).object());
  }
  return bodies;
}

bool SimCloudProcess::ServeAnswer(const QString& qrCode, const QString& path, const QByteArray& result) {
  if (controlPort_ == 0) return false;
  QByteArray target =
      "/__sim/answer?qrCode=" + QUrl::toPercentEncoding(qrCode) + "&path=" + QUrl::toPercentEncoding(path);
  if (!result.isEmpty()) target += "&result=" + QUrl::toPercentEncoding(QString::fromUtf8(result));
  return QJsonDocument::fromJson(httpExchange(controlPort_, "POST", target.constData()))
             .object()
             .value("error_code")
             .toInt(-1) == 0;
}
