#include "http/http_exchange.h"

#include "http/http_engine.h"

#include <QSslConfiguration>
#include <QSslError>
#include <cerrno>
#include <climits>
#include <map>
#include <openssl/x509_vfy.h>

namespace ostrel {
namespace {

// curl's verification result before the chain's is known.
constexpr long kNotVerifiedYet = !X509_V_OK;

// Qt's words for a certificate the chain check refused (OpenSSL's verification result),
// so that failure texts read as they always have.
QSslError::SslError certificateError(long verifyResult) {
    // X509_V_OK is 0, so kNotVerifiedYet is 1, a value no other label here uses. An expired
    // certificate gives 10 and becomes CertificateExpired. X509_V_OK itself has no label and ends
    // in the default.
    switch (verifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return QSslError::UnableToGetIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        return QSslError::UnableToDecryptCertificateSignature;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return QSslError::UnableToDecodeIssuerPublicKey;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return QSslError::CertificateSignatureFailed;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QSslError::CertificateNotYetValid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QSslError::CertificateExpired;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        return QSslError::InvalidNotBeforeField;
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return QSslError::InvalidNotAfterField;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return QSslError::SelfSignedCertificate;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QSslError::SelfSignedCertificateInChain;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return QSslError::UnableToGetLocalIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QSslError::UnableToVerifyFirstCertificate;
    case X509_V_ERR_CERT_REVOKED:
        return QSslError::CertificateRevoked;
    case X509_V_ERR_INVALID_CA:
        return QSslError::InvalidCaCertificate;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return QSslError::PathLengthExceeded;
    case X509_V_ERR_INVALID_PURPOSE:
        return QSslError::InvalidPurpose;
    case X509_V_ERR_CERT_UNTRUSTED:
        return QSslError::CertificateUntrusted;
    case X509_V_ERR_CERT_REJECTED:
        return QSslError::CertificateRejected;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QSslError::HostNameMismatch;
    case kNotVerifiedYet:
        // curl checks the name before it reads the chain's result: the name was refused.
        return QSslError::HostNameMismatch;
    default:
        return QSslError::UnspecifiedError;
    }
}

// The system's trust store in PEM, read once: it does not change while we run.
const QByteArray& systemCaPem() {
    static const QByteArray pem = pemBundle(QSslConfiguration::systemCaCertificates());
    return pem;
}

// The URL as sent: no fragment or user information; a path's "//" and dot segments folded.
QByteArray wireUrl(const QUrl& url) {
    QUrl::FormattingOptions format(QUrl::RemoveFragment | QUrl::RemoveUserInfo |
                                   QUrl::FullyEncoded);
    if (!url.path().isEmpty())
        format |= QUrl::NormalizePathSegments;
    return url.toEncoded(format);
}

// One request on its way: the easy handle with everything it points at.
class Transfer {
public:
    // curl copies the URL text, so the local `url` may go at the end of the constructor. It does
    // not copy the error buffer, the header list, the body or the certificate blob: these must be
    // members that outlive the transfer. A body makes the request a POST; without one it stays
    // curl's default, a GET.
    Transfer(HttpClient& client, OutgoingRequest request)
        : engine_(client.engine()), request_(std::move(request)), easy_(engine_->takeHandle()) {
        // curl does not write this buffer on every failure, so an empty first byte is how
        // curlText() knows there is no specific message.
        errorText_[0] = '\0';
        const QByteArray url = wireUrl(request_.url);
        curl_easy_setopt(easy_, CURLOPT_URL, url.constData());
        // Otherwise curl may use SIGALRM to time out name lookups, and signals are process-wide,
        // which does not go with a program that has several threads.
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
        curl_easy_setopt(easy_, CURLOPT_PROXY, ""); // never a proxy from the environment
        curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
        // Redirects are followed, never from HTTPS to plain HTTP.
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 50L);
        // The limit depends on the scheme of the first URL: a request begun on HTTP may move up to
        // HTTPS, while one begun on HTTPS ends with an error when it is sent to an "http" address.
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR,
                         request_.url.scheme() == QLatin1String("https") ? "https" : "http,https");
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        // An answer announced longer than the limit ends at its headers; a longer one that
        // did not say so, in onBody.
        curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxAnswerBytes));
        // No limit of our own on connecting: the system's applies.
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, long(INT_MAX));
        // Covers the whole exchange: name lookup, connecting, redirects and body. With zero or
        // less the option stays unset and a transfer may run without a time limit.
        if (request_.deadlineMs > 0)
            curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, long(request_.deadlineMs));
        for (const auto& [name, value] : request_.headers) {
            // "Name;" sends a header with an empty value ("Name:" would drop it).
            const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
            // curl copies the text into the list, so `line` may be rebuilt on each turn. The call
            // returns the head of the list, which the destructor frees.
            headers_ = curl_slist_append(headers_, line.constData());
        }
        if (request_.body) {
            // A body goes out with the request, without waiting for "100 Continue".
            headers_ = curl_slist_append(headers_, "Expect:");
            curl_easy_setopt(easy_, CURLOPT_POST, 1L);
            // The explicit length lets a body with NUL bytes go out whole; without it curl would
            // measure the body as a C string.
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request_.body->size()));
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body->constData());
        }
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
        if (!request_.extraCaPem.isEmpty()) {
            // Naming authorities replaces the default store: the system's are named too.
            caPem_ = systemCaPem() + request_.extraCaPem;
            // curl copies this small struct but, with NOCOPY, not the PEM text it points to.
            // `caPem_` must therefore stay unchanged until the handle is reset.
            curl_blob blob{caPem_.data(), size_t(caPem_.size()), CURL_BLOB_NOCOPY};
            curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob);
        }
    }

    ~Transfer() {
        // The order matters. The transfer is first taken from the engine, so that no callback or
        // wake-up can reach this object; then the handle is reset or freed; only then may the
        // header list and the members it pointed to go.
        engine_->abandon(easy_, completion_); // nothing to do once it ended and was told
        engine_->returnHandle(easy_);
        curl_slist_free_all(headers_);
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    HttpClient::Completion& start() {
        engine_->start(easy_, completion_);
        return completion_;
    }

    HttpExchange result() {
        HttpExchange result;
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        result.status = int(status);
        auto code = CURLcode(completion_.result);
        if (stoppedAtHead_)
            return result; // the head was all that was asked for
        // An answer cut inside its headers is no answer.
        if (code == CURLE_OK && !headersEnded_)
            code = CURLE_GOT_NOTHING;
        if (code == CURLE_OK) {
            result.body = std::move(body_);
            return result;
        }
        if (tooLarge_ || code == CURLE_FILESIZE_EXCEEDED) {
            result.failure = SendFailure::BodyInterrupted;
            result.detail = QStringLiteral("answer larger than %1 bytes").arg(kMaxAnswerBytes);
            return result;
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            // Our deadline, or (without one) the system giving up on connecting.
            result.failure = SendFailure::TimedOut;
            result.detail = request_.deadlineMs > 0 ? QStringLiteral("operation timed out")
                                                    : QStringLiteral("Socket operation timed out");
            return result;
        }
        // Headers that arrived mean the request went out: any later error broke the body.
        if (headersEnded_) {
            result.failure = SendFailure::BodyInterrupted;
            result.detail = curlText(code);
            return result;
        }
        classifyBeforeAnswer(code, result);
        return result;
    }

private:
    static size_t onHeaderLine(char* data, size_t, size_t size, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const QByteArray line = QByteArray(data, qsizetype(size)).trimmed().toLower();
        if (line.startsWith("http/"))
            t->redirected_ = false; // a new head begins
        else if (line.startsWith("location:"))
            t->redirected_ = true;
        // The empty line that ends a head (of the answer, or of a redirect on the way).
        if (line.isEmpty()) {
            t->headersEnded_ = true;
            if (t->request_.headOnly && t->isFinalHead()) {
                t->stoppedAtHead_ = true;
                return 0; // curl ends the transfer here, without the body
            }
        }
        return size;
    }

    // The head just ended is the answer's own: not an interim one, nor a redirect that
    // curl follows.
    bool isFinalHead() const {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200)
            return false;
        return !(redirected_ && status >= 300 && status < 400);
    }

    static size_t onBody(char* data, size_t, size_t size, void* self) {
        auto* t = static_cast<Transfer*>(self);
        // Checked before appending, so `body_` never grows past the limit: with 10 bytes of room
        // left, a chunk of 10 is kept and one of 11 ends the transfer.
        if (t->body_.size() + qint64(size) > kMaxAnswerBytes) {
            t->tooLarge_ = true;
            return 0; // curl ends the transfer
        }
        if (t->body_.isEmpty()) {
            // The announced length serves only to reserve memory once, at the first chunk. It is
            // -1 when the server gave none, and append() still grows the buffer if more arrives.
            curl_off_t announced = -1;
            curl_easy_getinfo(t->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced > 0)
                t->body_.reserve(qsizetype(announced));
        }
        t->body_.append(data, qsizetype(size));
        return size;
    }

    QString curlText(CURLcode code) const {
        return QString::fromUtf8(errorText_[0] ? errorText_ : curl_easy_strerror(code));
    }

    // A failure before any answer, in the words and classes the callers know.
    void classifyBeforeAnswer(CURLcode code, HttpExchange& result) const {
        // The system's errno from the failed connection; curl folds all of these cases into
        // CURLE_COULDNT_CONNECT.
        long osError = 0;
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osError);
        switch (code) {
        // ConnectionSetUp stands for failures in which no part of the request has left: the name
        // was not found or no connection came about.
        case CURLE_COULDNT_RESOLVE_HOST:
            result.failure = SendFailure::ConnectionSetUp;
            result.detail = QStringLiteral("Host %1 not found").arg(request_.url.host());
            return;
        case CURLE_COULDNT_CONNECT:
            result.failure = SendFailure::ConnectionSetUp;
            switch (osError) {
            case ECONNREFUSED:
                result.detail = QStringLiteral("Connection refused");
                return;
            case ETIMEDOUT:
                // Replaces the class set above: a connection attempt the system gave up on is
                // reported like a passed deadline, with the same text result() uses when there is
                // none.
                result.failure = SendFailure::TimedOut;
                result.detail = QStringLiteral("Socket operation timed out");
                return;
            case ENETUNREACH:
                result.detail = QStringLiteral("Network unreachable");
                return;
            case EHOSTUNREACH:
                result.detail = QStringLiteral("Host unreachable");
                return;
            default:
                result.detail = curlText(code);
                return;
            }
        case CURLE_PEER_FAILED_VERIFICATION: {
            long verifyResult = X509_V_OK;
            // curl has one code for every refused certificate; OpenSSL's own number tells, for
            // instance, an expired one from an unknown issuer.
            curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
            result.failure = SendFailure::Other;
            result.detail = QStringLiteral("SSL handshake failed: ") +
                            QSslError(certificateError(verifyResult)).errorString();
            return;
        }
        // The handshake failed for a reason other than the server's certificate chain or name, so
        // there is no verification number to translate and curl's own text is used.
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            result.failure = SendFailure::Other;
            result.detail = QStringLiteral("SSL handshake failed: ") + curlText(code);
            return;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_PARTIAL_FILE:
        case CURLE_UNSUPPORTED_PROTOCOL: // no status line: not an HTTP answer (callers send
                                         // only http and https URLs)
            // The peer closed or reset the connection, or sent no answer we can read.
            result.failure = SendFailure::Other;
            result.detail = QStringLiteral("Connection closed");
            return;
        default:
            result.failure = SendFailure::Other;
            result.detail = curlText(code);
            return;
        }
    }

    std::shared_ptr<HttpClient::Engine> engine_;
    OutgoingRequest request_;
    CURL* easy_;
    curl_slist* headers_ = nullptr;
    QByteArray caPem_;
    QByteArray body_;
    bool tooLarge_ = false;
    bool headersEnded_ = false;
    bool redirected_ = false;    // the head being read names a Location
    bool stoppedAtHead_ = false; // a head-only exchange got its answer's head
    char errorText_[CURL_ERROR_SIZE];
    // The engine keeps this object's address from start() until the transfer has been told or
    // abandoned.
    HttpClient::Completion completion_;
};

} // namespace

QCoro::Task<HttpExchange> exchange(HttpClient& client, OutgoingRequest request) {
    // The Transfer lives in the coroutine's frame, so its address holds while the coroutine
    // sleeps. Destroying the sleeping coroutine runs its destructor, which abandons the transfer.
    // `client` is used only here, to reach the engine, and need not outlive the wait.
    Transfer transfer(client, std::move(request));
    co_await transfer.start().done.wait();
    co_return transfer.result();
}

// PEM blocks can simply follow one another. An empty list gives an empty array, which the Transfer
// constructor takes to mean no extra authorities.
QByteArray pemBundle(const QList<QSslCertificate>& certificates) {
    QByteArray pem;
    for (const QSslCertificate& certificate : certificates)
        pem += certificate.toPem();
    return pem;
}

std::string urlText(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded).toStdString();
}

std::string sendErrorText(const QUrl& url) {
    return "error sending request for url (" + urlText(url) + ")";
}

std::string statusText(int status) {
    static const std::map<int, const char*> kPhrases = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // 404 gives "404 Not Found"; a number outside the table, such as 299, gives "299 <unknown
    // status code>".
    auto it = kPhrases.find(status);
    return std::to_string(status) + " " +
           (it == kPhrases.end() ? "<unknown status code>" : it->second);
}

// Refuses control characters other than tab; CR (0x0D) or LF (0x0A) would end the header line and
// let the rest of the value pass as another header. An empty value is valid.
bool isValidHeaderValue(const std::string& value) {
    // Unsigned matters: where char is signed, a UTF-8 byte such as 0xC3 would be -61, fall below
    // 0x20 and be refused.
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace ostrel
