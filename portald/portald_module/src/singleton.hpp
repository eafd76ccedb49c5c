#ifndef PORTALD_MODULE_SINGLETON_HPP
#define PORTALD_MODULE_SINGLETON_HPP

namespace portald
{

/// One process-wide T, made on first use and destroyed at exit.
template<typename T>
class Singleton
{
public:
    static T& instance()
    {
        static T object;
        return object;
    }
};

} // namespace portald

#endif // PORTALD_MODULE_SINGLETON_HPP
