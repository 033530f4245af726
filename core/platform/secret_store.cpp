/*
 * Reads, writes and deletes secrets through QtKeychain jobs, all under the one service name given
 * at construction. Each method creates a job, sets its key, lets finish run it without blocking
 * the event loop, and translates the job's error code into an Outcome. No secret is cached between
 * calls.
 */
#include "platform/secret_store.h"

#include "async/await_signal.h"

#include <qt6keychain/keychain.h>

namespace ostrel {
namespace {

std::string storeError(const QKeychain::Job& job) {
    return "No se pudo usar el almacén de credenciales del sistema: " +
           job.errorString().toStdString();
}

// Runs a keychain job to its end; the caller owns the job.
QCoro::Task<void> finish(QKeychain::Job* job) {
    // Jobs delete themselves after finishing by default; that would free the job twice and leave
    // the callers reading its error from a dead object.
    job->setAutoDelete(false);
    // The start is passed along, not called beforehand, so finished cannot be emitted while nobody
    // listens.
    co_await awaitSignal(job, &QKeychain::Job::finished, [job] { job->start(); });
}

} // namespace

QCoro::Task<Outcome> SecretStore::get(std::string key) {
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(service_));
    job->setKey(QString::fromStdString(key));
    co_await finish(job.get());
    // A missing entry is a normal answer: null, which stays distinct from a stored empty text.
    if (job->error() == QKeychain::EntryNotFound)
        co_return Outcome::success(nullptr);
    if (job->error() != QKeychain::NoError)
        co_return Outcome::failure(storeError(*job));
    co_return Outcome::success(job->textData().toStdString());
}

QCoro::Task<Outcome> SecretStore::set(std::string key, std::string secret) {
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(service_));
    job->setKey(QString::fromStdString(key));
    job->setTextData(QString::fromStdString(secret));
    co_await finish(job.get());
    if (job->error() != QKeychain::NoError)
        co_return Outcome::failure(storeError(*job));
    co_return Outcome::success();
}

QCoro::Task<Outcome> SecretStore::remove(std::string key) {
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(service_));
    job->setKey(QString::fromStdString(key));
    co_await finish(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return Outcome::success();
    if (job->error() != QKeychain::NoError)
        co_return Outcome::failure(storeError(*job));
    co_return Outcome::success();
}

} // namespace ostrel
