// A depth-first walk over a value with its own stack, for the document's deep operations.
#pragma once
#include <cstddef>
#include <vector>

#include <rapidjson/document.h>

namespace json
{
// What a visitor wants done with one member of an object.
enum class MemberStep
{
    VISIT,
    SKIP,
    FAIL
};

// Visits a value depth first with a stack of its own, so that a document
// built however deep is walked in constant call depth. The visitor has
//   bool scalar(const Value&);
//   bool startObject(const Value&), endObject(const Value&);
//   bool startArray(const Value&), endArray(const Value&);
//   MemberStep member(const Value& name, const Value& value);
// and any false (or FAIL) ends the walk with false. The stack is kept per
// thread, so a walk allocates nothing once it has grown; a visitor may walk
// again from inside a callback.
template<typename Visitor>
bool walk(const rapidjson::Value& root, Visitor& visitor)
{
    struct Frame
    {
        const rapidjson::Value* container;
        rapidjson::SizeType next;
    };
    thread_local std::vector<Frame> stack;
    struct Scope
    {
        std::size_t base = stack.size();
        ~Scope() { stack.resize(base); }
    } scope;

    const rapidjson::Value* value = &root;
    for (;;)
    {
        if (value->IsObject())
        {
            if (!visitor.startObject(*value))
            {
                return false;
            }
            stack.push_back({value, 0});
        }
        else if (value->IsArray())
        {
            if (!visitor.startArray(*value))
            {
                return false;
            }
            stack.push_back({value, 0});
        }
        else if (!visitor.scalar(*value))
        {
            return false;
        }

        value = nullptr;
        while (value == nullptr && stack.size() > scope.base)
        {
            // By value: a callback's own walk may move the stack.
            const auto top = stack.back();
            if (top.container->IsObject())
            {
                if (top.next == top.container->MemberCount())
                {
                    stack.pop_back();
                    if (!visitor.endObject(*top.container))
                    {
                        return false;
                    }
                    continue;
                }
                const auto& member = top.container->MemberBegin()[top.next];
                stack.back().next = top.next + 1;
                switch (visitor.member(member.name, member.value))
                {
                    case MemberStep::VISIT: value = &member.value; break;
                    case MemberStep::SKIP: break;
                    case MemberStep::FAIL: return false;
                }
                continue;
            }
            if (top.next == top.container->Size())
            {
                stack.pop_back();
                if (!visitor.endArray(*top.container))
                {
                    return false;
                }
                continue;
            }
            value = &(*top.container)[top.next];
            stack.back().next = top.next + 1;
        }
        if (value == nullptr)
        {
            return true;
        }
    }
}
} // namespace json
