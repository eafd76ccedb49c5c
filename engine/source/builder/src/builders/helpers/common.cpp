// The helpers' shared argument checks, deep flag, merges, schema and allowed-field checks
// and trace texts.
#include "builders/helpers/common.hpp"

#include <array>
#include <span>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <base/jsonDotPath.hpp>
#include <text/hex.hpp>

namespace builder::builders::utils
{
// Gives the helper builders their common checks and small operations. The checks run while an
// operation is being built and throw, so a bad argument or a forbidden field stops the build
// rather than failing on each event; argument positions in their messages start at 1. Schema
// checks let fields unknown to the schema pass, which leaves it to the operation to test what the
// event really holds. The functions keep no state and work only on what they are handed.
void assertSize(const OpArgs& args, std::size_t min, std::size_t max)
{
    if (max == 0)
    {
        if (args.size() != min)
        {
            throw std::runtime_error(fmt::format("Expected {} arguments, got {}", min, args.size()));
        }
        return;
    }
    if (args.size() < min || args.size() > max)
    {
        throw std::runtime_error(fmt::format("Expected between {} and {} arguments, got {}", min, max, args.size()));
    }
}

void assertRef(const OpArgs& args, std::size_t index)
{
    // The bound is tested first so that a missing argument is reported like one of the wrong kind,
    // instead of being read past the end.
    if (index >= args.size() || !args[index]->isReference())
    {
        throw std::runtime_error(fmt::format("Expected argument {} to be a reference", index + 1));
    }
}

void assertRef(const OpArgs& args, std::size_t i0, std::size_t i1, std::size_t i2, std::size_t i3)
{
    for (const auto index : {i0, i1, i2, i3})
    {
        assertRef(args, index);
    }
}

void assertRef(const OpArgs& args)
{
    for (std::size_t index = 0; index < args.size(); ++index)
    {
        assertRef(args, index);
    }
}

void assertValue(const OpArgs& args, std::size_t index)
{
    if (index >= args.size() || !args[index]->isValue())
    {
        throw std::runtime_error(fmt::format("Expected argument {} to be a value", index + 1));
    }
}

std::string sha1Hex(std::string_view bytes)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr)
    {
        return {};
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    // The steps stop at the first failure, and digest and length are used only when all three
    // succeeded.
    const bool done = EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
                      EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1 &&
                      EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
    // Freed before the result is looked at, so the failing path releases the context too.
    EVP_MD_CTX_free(context);
    if (!done)
    {
        return {};
    }

    // Only the bytes written are converted: SHA-1 fills 20 of the buffer, which gives 40 digits.
    return base::utils::hexOf(std::span(digest.data(), length));
}
} // namespace builder::builders::utils

namespace builder::builders::detail
{
bool parseDeepFlag(const OpArgs& args, std::size_t index)
{
    if (index >= args.size())
    {
        return false;
    }
    // Absence means a shallow merge, but an argument that is present must be a value and exactly
    // the literal, so a typo is not taken for false.
    utils::assertValue(args, index);
    const auto value = asValue(args, index)->value();
    if (!value.equalsString("", "deep"))
    {
        throw std::runtime_error(
            fmt::format("Expected the literal 'deep' as parameter {} but got {}", index + 1, args[index]->text()));
    }
    return true;
}

void mergeWithDeepFlag(json::Json& event, std::string_view targetPath, const json::Json& source, bool deep)
{
    if (!deep)
    {
        event.merge(false, source, targetPath);
        return;
    }
    // The deep merge works on a copy, and the event is written only after the merge has returned.
    auto copy = event.getJson(targetPath);
    if (!copy)
    {
        throw std::runtime_error(fmt::format("Path '{}' not found", targetPath));
    }
    copy->merge(true, source, "");
    event.set(targetPath, *copy);
}

std::shared_ptr<schemf::STypeToken> schemaTypeToken(const schemf::IValidator& validator, const std::string& dotPath)
{
    const DotPath path(dotPath);
    // The type is asked for only once the field is known to exist in the schema.
    if (!validator.hasField(path))
    {
        return nullptr;
    }
    return schemf::STypeToken::create(validator.getType(path));
}

std::optional<json::Json::Type> schemaJsonType(const schemf::IValidator& validator, const std::string& dotPath)
{
    const DotPath path(dotPath);
    if (!validator.hasField(path))
    {
        return std::nullopt;
    }
    return validator.getJsonType(path);
}

void assertStringReference(const schemf::IValidator& validator, const Reference& reference)
{
    // A field the schema does not know gives an empty type and passes.
    if (const auto type = schemaJsonType(validator, reference.dotPath()); type && *type != json::Json::Type::String)
    {
        throw std::runtime_error(fmt::format("Expected 'string' reference but got reference '{}' of type '{}'",
                                             reference.dotPath(),
                                             json::typeToString(*type)));
    }
}

std::variant<std::string_view, base::result::Result<json::Json>> readString(const json::Json& event,
                                                                            const rapidjson::Pointer& pointer,
                                                                            bool trace,
                                                                            const std::string& missing,
                                                                            const std::string& notString)
{
    const auto [status, text] = event.readStringView(pointer);
    if (status == json::Json::Found)
    {
        return text;
    }
    // Missing is told apart from the other failures only to choose the trace text; both give the
    // same empty payload.
    return fail(json::Json {}, trace, status == json::Json::Missing ? missing : notString);
}

base::Name assetType(const IBuildCtx& ctx)
{
    return base::Name(base::Name(ctx.context().assetName).parts().front());
}

void assertTargetAllowed(const IBuildCtx& ctx, const std::string& dotPath)
{
    if (!ctx.allowedFields().check(assetType(ctx), DotPath(dotPath)))
    {
        throw std::runtime_error(fmt::format("Field '{}' is not allowed", dotPath));
    }
}

bool subfieldsAllowed(const IAllowedFields& allowed,
                      const base::Name& assetType,
                      const Reference& target,
                      const json::Json& value)
{
    return !refusedSubfield(allowed, assetType, target, value);
}

std::optional<SubfieldRefusal> refusedSubfield(const IAllowedFields& allowed,
                                               const base::Name& assetType,
                                               const Reference& target,
                                               const json::Json& value)
{
    // Only objects have subfields to check. For other values the target itself must have been
    // checked separately, as assertTargetAllowed does.
    if (!value.isObject("") || !allowed.isRestricted(assetType))
    {
        return std::nullopt;
    }
    // Leaves are named "<target>.<leaf>"; below the root by the leaf alone.
    const auto prefix = target.jsonPath().empty() ? std::string() : target.dotPath() + ".";
    // A value that yields no paths has nothing to refuse and passes.
    for (auto& leaf : value.getFieldPaths().value_or(std::vector<std::string> {}))
    {
        // Built inside the try but checked outside it, so that only a failure to form the path is
        // reported as notAPath; an exception from the permission check goes on to the caller.
        std::optional<DotPath> field;
        try
        {
            field.emplace(prefix + leaf);
        }
        catch (const std::exception&)
        {
            return SubfieldRefusal {std::move(leaf), true};
        }
        // With target event and leaf a.b the name checked is event.a.b, while the refusal carries
        // only a.b. The first refused leaf ends the search.
        if (!allowed.check(assetType, *field))
        {
            return SubfieldRefusal {std::move(leaf), false};
        }
    }
    return std::nullopt;
}

std::string notAPathReason(std::string_view leaf)
{
    return fmt::format("'{}' is not a valid field path", leaf);
}

std::shared_ptr<Reference> asReference(const OpArgs& args, std::size_t index)
{
    // The cast does not check the kind of argument, so the caller must have established it, with
    // assertRef or isReference. An index past the end throws from at.
    return std::static_pointer_cast<Reference>(args.at(index));
}

std::shared_ptr<Value> asValue(const OpArgs& args, std::size_t index)
{
    // The same holds here: call it only after assertValue or isValue has confirmed the argument is
    // a value.
    return std::static_pointer_cast<Value>(args.at(index));
}
} // namespace builder::builders::detail
