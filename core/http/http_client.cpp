#include "http/http_client.h"

#include "http/http_engine.h"

#include <QSocketNotifier>
#include <algorithm>
#include <climits>
#include <mutex>

namespace ostrel {
namespace {

// Connections kept open between requests, over every host.
constexpr long kKeptConnections = 32;
// Easy handles kept for reuse.
constexpr size_t kSpareHandles = 8;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

HttpClient::HttpClient() : engine_(std::make_shared<Engine>()) {}

// Requests may still share the engine, so letting go of the pointer would not stop their
// transfers; shutting down here does.
HttpClient::~HttpClient() {
    engine_->shutDown();
}

HttpClient::Engine::Engine() {
    initCurlOnce();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kKeptConnections);
    // No cap per host: requests without a time limit must never queue behind a device that
    // holds others (the page's limiter bounds how many run).
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

HttpClient::Engine::~Engine() {
    shutDown();
    for (CURL* easy : spare_)
        curl_easy_cleanup(easy);
}

void HttpClient::Engine::shutDown() {
    if (!multi_)
        return;
    // Removing handles below can make curl set the timer again; such a late turn finds `multi_`
    // null in act() and does nothing.
    timer_.stop();
    for (auto& [easy, completion] : running_)
        curl_multi_remove_handle(multi_, easy); // their requests still own them
    running_.clear();
    ended_.clear();
    curl_multi_cleanup(multi_); // closes the kept connections (their sockets are told first)
    multi_ = nullptr;
    for (auto& [socket, w] : watches_) {
        w.read->setEnabled(false);
        w.write->setEnabled(false);
    }
}

CURL* HttpClient::Engine::takeHandle() {
    if (spare_.empty())
        return curl_easy_init();
    CURL* easy = spare_.back();
    spare_.pop_back();
    return easy;
}

void HttpClient::Engine::returnHandle(CURL* easy) {
    if (!multi_ || spare_.size() >= kSpareHandles) {
        curl_easy_cleanup(easy);
        return;
    }
    // Drops every option, and with them the pointers into the finished request, before its memory
    // is freed.
    curl_easy_reset(easy);
    spare_.push_back(easy);
}

// On failure `done` fires before this returns, so before exchange() has begun to wait on it.
void HttpClient::Engine::start(CURL* easy, Completion& completion) {
    if (!multi_) {
        completion.result = CURLE_FAILED_INIT;
        completion.done.fire();
        return;
    }
    running_[easy] = &completion;
    // curl asks for its timer at once; the transfer begins at the timer's first turn.
    const CURLMcode added = curl_multi_add_handle(multi_, easy);
    if (added != CURLM_OK) {
        running_.erase(easy);
        completion.result = CURLE_FAILED_INIT;
        completion.done.fire();
    }
}

void HttpClient::Engine::abandon(CURL* easy, Completion& completion) {
    // A transfer can be finished but not yet told when another woken request destroys its owner;
    // left in the queue, its pointer would dangle.
    ended_.erase(std::remove(ended_.begin(), ended_.end(), &completion), ended_.end());
    if (running_.erase(easy) && multi_)
        curl_multi_remove_handle(multi_, easy);
}

int HttpClient::Engine::onSocket(CURL*, curl_socket_t socket, int what, void* engine, void*) {
    static_cast<Engine*>(engine)->watch(socket, what);
    return 0;
}

int HttpClient::Engine::onTimer(CURLM*, long timeoutMs, void* engine) {
    QTimer& timer = static_cast<Engine*>(engine)->timer_;
    // curl passes -1 to cancel the timer. Zero is not acted on here but at the next turn of the
    // event loop, since curl must not be re-entered from its own callback.
    if (timeoutMs < 0)
        timer.stop();
    else
        timer.start(int(std::min<long>(timeoutMs, INT_MAX)));
    return 0;
}

void HttpClient::Engine::watch(curl_socket_t socket, int what) {
    auto it = watches_.find(socket);
    if (what == CURL_POLL_REMOVE) {
        if (it != watches_.end()) {
            // This can run inside the notifier's own signal (act(), curl, onSocket()), so it is
            // disabled and not deleted.
            it->second.read->setEnabled(false);
            it->second.write->setEnabled(false);
        }
        return;
    }
    if (it == watches_.end()) {
        Watch w;
        w.read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        w.write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(w.read, &QSocketNotifier::activated, this,
                [this, socket] { act(socket, CURL_CSELECT_IN); });
        connect(w.write, &QSocketNotifier::activated, this,
                [this, socket] { act(socket, CURL_CSELECT_OUT); });
        it = watches_.emplace(socket, w).first;
    }
    // New notifiers start out enabled. A write notifier left on without need would fire
    // continually, as an idle socket is nearly always writable.
    it->second.read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    it->second.write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void HttpClient::Engine::act(curl_socket_t socket, int events) {
    if (!multi_)
        return;
    // A woken request may let go of the client; the engine stays until this call returns.
    const std::shared_ptr<Engine> self = shared_from_this();
    int stillRunning = 0;
    curl_multi_socket_action(multi_, socket, events, &stillRunning);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(multi_, easy); // `message` is gone from here on
        auto it = running_.find(easy);
        if (it == running_.end())
            continue;
        it->second->result = result;
        ended_.push_back(it->second);
        running_.erase(it);
    }
    deliver();
}

void HttpClient::Engine::deliver() {
    // Outside curl's code: a woken request may start the next one at once.
    while (!ended_.empty()) {
        // Taken off the queue before firing: the woken request may destroy the completion, or
        // re-enter the engine and change `ended_`.
        Completion* completion = ended_.front();
        ended_.pop_front();
        completion->done.fire();
    }
}

} // namespace ostrel
