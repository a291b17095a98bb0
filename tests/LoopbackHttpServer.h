#pragma once

#include <juce_core/juce_core.h>

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

/** A loopback port nothing listens on: bound once, then released. */
inline int closedLoopbackPort()
{
    juce::StreamingSocket s;
    s.createListener (0, "127.0.0.1");
    const int port = s.getBoundPort();
    s.close();
    return port;
}

/** A small HTTP server on 127.0.0.1 for the update-check tests. Every request gets the reply set
    last, or, with neverAnswer, a connection that is accepted and held open without a byte. It
    stops by itself after lifetimeMs even if a test never stops it. */
class LoopbackHttpServer : private juce::Thread
{
public:
    struct Reply
    {
        int status = 200;
        std::string body; // not a MemoryBlock: JUCE 7.0.5 copies an empty one with memcpy (nullptr)
        juce::String extraHeaders;     // complete lines, each ending in "\r\n"
        bool sendLength = true;        // without Content-Length the body ends when the socket closes
        bool neverAnswer = false;
        int delayMs = 0;               // before answering
    };

    static Reply json (const juce::String& text, int status = 200)
    {
        Reply r;
        r.status = status;
        r.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        return r;
    }

    static Reply release (const juce::String& version, const juce::String& page)
    {
        return json ("{\"latestVersion\": " + juce::JSON::toString (version) + ", \"updateUrl\": " + juce::JSON::toString (page) + "}");
    }

    explicit LoopbackHttpServer (int lifetimeMs = 60000)
        : juce::Thread ("Loopback HTTP server"), deadline (juce::Time::getMillisecondCounter() + (juce::uint32) lifetimeMs)
    {
        if (listener.createListener (0, "127.0.0.1"))
            startThread();
    }

    ~LoopbackHttpServer() override
    {
        signalThreadShouldExit();
        stopThread (5000);
        listener.close();
    }

    int port() const { return listener.getBoundPort(); }
    juce::String url (const juce::String& path = "/dov/release.json") const
    {
        return "http://127.0.0.1:" + juce::String (port()) + path;
    }

    void setReply (Reply r)
    {
        const juce::ScopedLock sl (lock);
        reply = std::move (r);
    }

    int requestCount() const
    {
        const juce::ScopedLock sl (lock);
        return requests.size();
    }

    juce::String lastRequest() const
    {
        const juce::ScopedLock sl (lock);
        return requests.isEmpty() ? juce::String() : requests[requests.size() - 1];
    }

private:
    void run() override
    {
        std::vector<std::unique_ptr<juce::StreamingSocket>> held;
        while (! threadShouldExit() && juce::Time::getMillisecondCounter() < deadline)
        {
            if (listener.waitUntilReady (true, 50) != 1)
                continue;
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr)
                continue;

            const auto request = readRequest (*client);
            Reply r;
            {
                const juce::ScopedLock sl (lock);
                requests.add (request);
                r = reply;
            }

            if (r.neverAnswer)
            {
                held.push_back (std::move (client)); // open and silent until the server stops
                continue;
            }
            if (r.delayMs > 0)
                juce::Thread::sleep (r.delayMs);
            answer (*client, r);
        }
    }

    juce::String readRequest (juce::StreamingSocket& client)
    {
        juce::MemoryBlock data;
        const auto until = juce::Time::getMillisecondCounter() + 2000;
        char buffer[1024];
        while (juce::Time::getMillisecondCounter() < until && data.getSize() < 16384)
        {
            if (client.waitUntilReady (true, 50) != 1)
                continue;
            const int n = client.read (buffer, (int) sizeof (buffer), false);
            if (n <= 0)
                break;
            data.append (buffer, (size_t) n);
            if (data.toString().contains ("\r\n\r\n"))
                break;
        }
        return data.toString();
    }

    static void answer (juce::StreamingSocket& client, const Reply& r)
    {
        juce::String head;
        head << "HTTP/1.1 " << r.status << (r.status == 200 ? " OK" : " Other") << "\r\n"
             << "Content-Type: application/json\r\n"
             << "Connection: close\r\n" << r.extraHeaders;
        if (r.sendLength)
            head << "Content-Length: " << (int) r.body.size() << "\r\n";
        head << "\r\n";

        juce::MemoryBlock out (head.toRawUTF8(), head.getNumBytesAsUTF8());
        out.append (r.body.data(), r.body.size());

        // The client may hang up part-way (an oversized reply): no SIGPIPE for that.
        size_t sent = 0;
        while (sent < out.getSize())
        {
            const auto n = ::send (client.getRawSocketHandle(), static_cast<const char*> (out.getData()) + sent,
                                   out.getSize() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += (size_t) n;
        }
    }

    juce::StreamingSocket listener;
    const juce::uint32 deadline;
    juce::CriticalSection lock;
    Reply reply;
    juce::StringArray requests;
};
