// Singleton<T>, the one process-wide instance of a type.
#pragma once

// Process-wide instance created on first use; the function-local static makes
// concurrent first calls safe and destroys the instance at exit.
template<typename T>
class Singleton
{
public:
    static T& instance()
    {
        static T s_instance;
        return s_instance;
    }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

protected:
    Singleton() = default;
    ~Singleton() = default;
};
