/*
 * Decides whether this process is the first instance or a later one, and lets a later one ask the
 * first to restore itself. Claim takes a file lock in the private folder; the holder listens on a
 * local socket beside it, and a process that finds the lock taken connects there and sends one
 * request line. The first instance answers requests through the event loop of the thread that
 * called Claim.
 */
#include "platform/SingleInstance.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <QLocalServer>
#include <QLocalSocket>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Folders.h"

namespace platform {

namespace {

// The line break marks the end of a request; readLine keeps it, so the comparison includes it.
constexpr char kRestoreRequest[] = "restore\n";
// How long a later start keeps trying to reach a running instance that is
// still starting up (it holds the lock but may not listen yet).
constexpr int kConnectAttempts = 50;
constexpr int kConnectWaitMs = 200;

}  // namespace

struct SingleInstance::State {
    std::string name;
    int lockFd = -1;  // held for the life of the instance
    QLocalServer* server = nullptr;
    std::function<void()> onRestore;
};

SingleInstance::SingleInstance(std::string name) : state_(std::make_unique<State>()) { state_->name = std::move(name); }

SingleInstance::~SingleInstance() {
    // The server goes before the lock is released, so its socket is cleaned up before a new
    // instance can take the lock and listen on the same path.
    delete state_->server;
    if (state_->lockFd >= 0) close(state_->lockFd);
}

void SingleInstance::SetRestoreHandler(std::function<void()> handler) { state_->onRestore = std::move(handler); }

// Trouble with the folder or the lock file yields First with an error text, so such a failure does
// not keep the program from starting. Callers go by the role, as the text can accompany either
// one.
SingleInstance::Role SingleInstance::Claim(std::string* error) {
    const std::string folder = PrivateTempFolder(error);
    if (folder.empty()) return Role::First;
    const std::string lockPath = folder + state_->name + ".lock";
    const QString socketPath = QString::fromStdString(folder + state_->name + ".socket");

    // The lock is what makes an instance the first: the kernel releases it
    // when the process ends, however it ends.
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = lockPath + ": " + std::strerror(errno);
        return Role::First;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        state_->lockFd = fd;
        // Done only while holding the lock; otherwise this could remove the socket of a running
        // instance.
        QLocalServer::removeServer(socketPath);  // left by an instance that crashed
        state_->server = new QLocalServer;
        state_->server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!state_->server->listen(socketPath) && error)
            *error = socketPath.toStdString() + ": " + state_->server->errorString().toStdString();
        // The handler is looked up when a request arrives, so it may be set after Claim; a request
        // that comes before that is dropped.
        QObject::connect(state_->server, &QLocalServer::newConnection, state_->server, [state = state_.get()] {
            while (QLocalSocket* peer = state->server->nextPendingConnection()) {
                QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
                QObject::connect(peer, &QLocalSocket::readyRead, peer, [state, peer] {
                    // Data may arrive in pieces, so an incomplete line stays buffered until the
                    // rest comes.
                    while (peer->canReadLine()) {
                        if (peer->readLine() == kRestoreRequest && state->onRestore) state->onRestore();
                    }
                });
            }
        });
        return Role::First;
    }
    // Saved first because close may change errno.
    const int lockError = errno;
    close(fd);
    if (lockError != EWOULDBLOCK) {
        if (error) *error = lockPath + ": " + std::strerror(lockError);
        return Role::First;
    }

    // Each round waits up to 200 ms to connect and then sleeps 100 ms, so 50 rounds take about 15
    // seconds at most, or about 5 when connections are refused at once.
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(kConnectWaitMs)) {
            socket.write(kRestoreRequest);
            socket.waitForBytesWritten(kConnectWaitMs * 5);
            socket.disconnectFromServer();
            return Role::Second;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectWaitMs / 2));
    }
    if (error) *error = "the running " + state_->name + " did not answer";
    return Role::Second;
}

}  // namespace platform
