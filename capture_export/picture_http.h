// PictureHttp: many HTTP picture fetches at once over kept-alive connections
// (libcurl's multi interface), moved on by the thread that owns the object:
// start() adds a request, wait() moves every transfer on for at most a given
// time and returns the ones that ended.  No event loop and no thread of its
// own: a body is handed over where it was received, without a hop between
// threads (QNetworkAccessManager runs its HTTP on a thread of its own and
// crosses back with queued events several times per request, which cost
// more than the request itself on a fast link).
//
// Each request has a time limit from request to last byte and a body cap;
// a body over the cap is cut as soon as it passes it.  Connections go to
// the pictures' host only, up to the in-flight limit, and are reused from
// request to request; a connection the server closed while it was kept
// alive is replaced by libcurl without failing the request that met it.
// No proxy is used and no redirect is followed: the pictures come from the
// device on the local network.
//
// Threads: one object belongs to one thread at a time, except wake(); nothing
// is shared between objects.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

class PictureHttp {
public:
    // How one request ended.
    struct Result {
        int tag = 0;             // as given to start()
        int status = 0;          // the HTTP status; 0 when no status line came back
        bool ok = false;         // a status below 400 and the whole body, in body
        bool too_large = false;  // the body passed the cap and was cut
        bool timed_out = false;  // the time limit passed first
        QByteArray body;         // when ok
        QString error;           // why not, when !ok
        int local_port = 0;      // this end's port of the connection that served it (0: none made)
    };

    // max_in_flight requests at once (at least 1), bodies of at most
    // max_body_bytes, timeout_ms per request.
    PictureHttp(int max_in_flight, qint64 max_body_bytes, int timeout_ms);
    ~PictureHttp();
    PictureHttp(const PictureHttp &) = delete;
    PictureHttp &operator=(const PictureHttp &) = delete;

    // Requests running now.
    int in_flight() const;
    // Whether another request may start (fewer than max_in_flight running).
    bool can_start() const { return in_flight() < max_in_flight_; }
    // Starts a GET of url; its Result carries tag.  Only while can_start().
    void start(const QString &url, int tag);
    // Moves the transfers on, waiting at most max_ms for the first to end
    // (or for wake()); returns those that ended, in the order they did.
    std::vector<Result> wait(int max_ms);
    // Any thread, while the object lives: ends the wait() going on (or the
    // next one) early.
    void wake();
    // Ends every running request without a Result; the connections stay.
    void abort_all();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int max_in_flight_;
};
