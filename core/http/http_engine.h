#pragma once

// The client's engine, for http_client.cpp and http_exchange.cpp only (it brings libcurl's
// header along).

#include "http/http_client.h"

#include <QObject>
#include <QTimer>
#include <curl/curl.h>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace ostrel {

class HttpClient::Engine : public QObject, public std::enable_shared_from_this<HttpClient::Engine> {
public:
    Engine();
    ~Engine() override;

    // An easy handle with default options, fresh or used before (reset).
    CURL* takeHandle();
    // A handle whose transfer ended or never started; kept for the next request.
    void returnHandle(CURL* easy);
    // Starts the transfer `easy` is set up for; `completion` fires once when it ends.
    void start(CURL* easy, Completion& completion);
    // Stops a transfer whose waiter went away: its completion never fires.
    void abandon(CURL* easy, Completion& completion);
    // Ends every transfer (their completions never fire) and closes every connection.
    void shutDown();
    bool isShutDown() const { return multi_ == nullptr; }

private:
    // The notifiers of one socket number, kept while the process runs: a socket curl stops
    // watching has its notifiers disabled, and the next socket with that number (usually the
    // same kept-alive connection) enables them again.
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* engine, void*);
    static int onTimer(CURLM* multi, long timeoutMs, void* engine);
    void watch(curl_socket_t socket, int what);
    // Lets curl act on `socket` (or on its time-outs), then hands out what ended.
    void act(curl_socket_t socket, int events);
    void deliver();

    CURLM* multi_ = nullptr;
    QTimer timer_;
    std::unordered_map<curl_socket_t, Watch> watches_;
    std::unordered_map<CURL*, Completion*> running_;
    std::deque<Completion*> ended_; // waiting to be told, in the order they ended
    std::vector<CURL*> spare_;
};

} // namespace ostrel
