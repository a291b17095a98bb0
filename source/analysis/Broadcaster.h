#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ozm
{
/** Listeners to one event. Each listener is held by the Subscription subscribe returns and is
    called until that goes (or is reset), so a listener that is destroyed takes itself off, and
    a new one needs nothing of whoever notifies. A Subscription may outlive its broadcaster.

    Notified on the thread that calls notify (the analysis service's: the message thread); a
    Subscription may end on any thread. A listener ended while a notification runs is not
    called after its end. */
class Broadcaster
{
    struct Listeners
    {
        std::mutex mutex;
        std::map<int, std::shared_ptr<std::function<void()>>> byId;
        int nextId = 1;
    };

public:
    class Subscription
    {
    public:
        Subscription() = default;
        Subscription (Subscription&& other) noexcept { *this = std::move (other); }
        Subscription& operator= (Subscription&& other) noexcept
        {
            if (this != &other)
            {
                reset();
                listeners = std::move (other.listeners);
                id = std::exchange (other.id, 0);
            }
            return *this;
        }
        ~Subscription() { reset(); }

        /** Ends it now: the listener is not called again. */
        void reset()
        {
            if (const auto owner = listeners.lock())
            {
                const std::lock_guard<std::mutex> guard (owner->mutex);
                owner->byId.erase (id);
            }
            listeners.reset();
            id = 0;
        }

        bool isActive() const { return ! listeners.expired() && id != 0; }

    private:
        friend class Broadcaster;
        Subscription (std::weak_ptr<Listeners> l, int i) : listeners (std::move (l)), id (i) {}

        std::weak_ptr<Listeners> listeners;
        int id = 0;

        Subscription (const Subscription&) = delete;
        Subscription& operator= (const Subscription&) = delete;
    };

    [[nodiscard]] Subscription subscribe (std::function<void()> listener)
    {
        const std::lock_guard<std::mutex> guard (listeners->mutex);
        const int id = listeners->nextId++;
        listeners->byId.emplace (id, std::make_shared<std::function<void()>> (std::move (listener)));
        return { listeners, id };
    }

    /** Calls every listener, in the order they subscribed. */
    void notify()
    {
        std::vector<int> ids;
        {
            const std::lock_guard<std::mutex> guard (listeners->mutex);
            for (const auto& entry : listeners->byId)
                ids.push_back (entry.first);
        }
        for (const int id : ids)
        {
            std::shared_ptr<std::function<void()>> listener;
            {
                const std::lock_guard<std::mutex> guard (listeners->mutex);
                if (const auto it = listeners->byId.find (id); it != listeners->byId.end())
                    listener = it->second;
            }
            if (listener != nullptr && *listener)
                (*listener)();
        }
    }

    size_t numListeners() const
    {
        const std::lock_guard<std::mutex> guard (listeners->mutex);
        return listeners->byId.size();
    }

private:
    std::shared_ptr<Listeners> listeners = std::make_shared<Listeners>();
};
} // namespace ozm
