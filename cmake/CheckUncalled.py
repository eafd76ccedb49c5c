# python3 CheckUncalled.py <tree> <list> [<test kit folder>...]
#
# Holds the list of functions the product declares and does not call, each with
# a test that runs it. Fails when a listed function gains a caller in the
# product (it leaves the list), when one without a caller is missing from the
# list, or when the test named beside it does not exist or does not call it.
#
# The product is every C and C++ source of the tree but those under a test,
# tests, bench or fuzz folder, the test kits named on the command line and
# cmake/ (the checks' fixtures). Its functions are those its components declare
# in their public headers (under include/), at namespace or class scope, with a
# return type before the name. Not read: constructors, destructors, operators,
# deleted or defaulted members, overrides (the base class's declaration stands
# for them) and test seams (a declaration, or a namespace, whose comment says
# "Test seam").
#
# The rule is one of names, after comments and texts are dropped: a function is
# called in the product when its name stands in a product source anywhere but
# where a function of that name is declared or defined (a call, a pointer
# taken, a macro that calls it, all count), or when a loadable module's version
# script (module.map) exports it, for its host finds it by name. So a function
# whose name the product speaks for something else (another overload, a member
# of another class, a local) counts as called. A declaration or definition is
# the name after a type or its qualifiers, then its parenthesised parameters,
# then one of ; { : = const noexcept override final -> or a macro in capitals.
#
# A listed test is a TEST, TEST_F or TEST_P of a source under a test or tests
# folder, named Suite.Name; it runs the function when the function's name stands
# in its body, in its file outside any test (its fixture and helpers) or in a
# header of its folder.

import fnmatch
import os
import re
import sys

SOURCE = re.compile(r"\.(c|cc|cpp|cxx|h|hh|hpp|ipp|inl)$")
HEADER = re.compile(r"(^|/)include/.*\.(h|hh|hpp|ipp|inl)$")
TOKEN = re.compile(
    r"""(?P<raw>R"(?P<delim>[^()\\\s]{0,16})\((?:.|\n)*?\)(?P=delim)")"""
    r"""|(?P<str>"(?:\\.|[^"\\\n])*")|(?P<chr>'(?:\\.|[^'\\\n])*')"""
    r"""|(?P<line>//[^\n]*)|(?P<block>/\*(?:.|\n)*?\*/)"""
    r"""|(?P<pp>^[ \t]*\#(?:\\\n|[^\n])*)"""
    r"""|(?P<id>[A-Za-z_]\w*)|(?P<num>\.?\d(?:[\w.']|[eEpP][+-])*)"""
    r"""|(?P<op>::|->|&&|\|\||<<|>>|[^\s\w])""",
    re.M,
)
PP_WORD = re.compile(r"[A-Za-z_]\w*")
# Words before a name that make it a call rather than a declaration.
NOT_A_TYPE = {
    "return", "else", "do", "case", "throw", "new", "delete", "sizeof", "co_return", "co_yield",
    "co_await", "goto", "typeid", "alignof", "decltype", "noexcept", "not", "and", "or",
    "operator", "template", "typename", "using", "if", "while", "for", "switch", "static_assert",
}
TYPE_MARKS = {"*", "&", ">"}
# What may follow the parameters of a declaration or definition.
DECL_ENDS = {";", "{", ":", "=", "->", "const", "volatile", "noexcept", "override", "final",
             "throw", "requires", "try", "&", "&&", "["}
SCOPES = {"namespace", "class", "struct", "union", "enum", "extern"}
SEAM = "Test seam"
TESTS = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P"}


def tokens(text):
    """The words and marks of a source, a text as one "" mark and a macro
    line's words marked pp; and the comments, by the index of the mark they
    stand before."""
    out = []
    comments = {}
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind in ("raw", "str", "chr"):
            out.append(('"', '""'))
        elif kind in ("line", "block"):
            comments[len(out)] = comments.get(len(out), "") + m.group()
        elif kind == "pp":
            body = re.sub(r'"(?:\\.|[^"\\\n])*"|//[^\n]*', " ", m.group())
            out.extend(("pp", w) for w in PP_WORD.findall(body))
        else:
            out.append((kind, m.group()))
    return out, comments


class Source:
    """One file read once: each occurrence of a word, and whether it declares
    or defines a function of that name at namespace or class scope."""

    def __init__(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            self.toks, self.comments = tokens(f.read())
        self.scope_of = {}  # index of a declaring word -> qualified scope
        self.declares = set()  # indexes of declaring or defining words
        self._read()

    def _close(self, i, opening, closing):
        depth = 0
        for j in range(i, len(self.toks)):
            t = self.toks[j][1]
            if t == opening:
                depth += 1
            elif t == closing:
                depth -= 1
                if depth == 0:
                    return j
        return len(self.toks) - 1

    def _before_qualifiers(self, i):
        """The index before the name's qualifiers (A::B<C>::name)."""
        j = i - 1
        while j >= 1 and self.toks[j][1] == "::":
            j -= 1
            if self.toks[j][1] == ">":
                depth = 0
                while j >= 0:
                    t = self.toks[j][1]
                    depth += t == ">"
                    depth -= t == "<"
                    j -= 1
                    if depth == 0:
                        break
            if j >= 0 and self.toks[j][0] == "id":
                j -= 1
        return j

    def _is_declaration(self, i):
        toks = self.toks
        if i + 1 >= len(toks) or toks[i + 1][1] != "(":
            return False
        j = self._before_qualifiers(i)
        if j < 0:
            return False
        kind, word = toks[j]
        if not ((kind == "id" and word not in NOT_A_TYPE) or word in TYPE_MARKS):
            return False
        after = self._close(i + 1, "(", ")") + 1
        if after >= len(toks):
            return False
        kind, word = toks[after]
        if word == "=" and after + 1 < len(toks) and toks[after + 1][1] in ("delete", "default"):
            return False
        return word in DECL_ENDS or (kind == "id" and word.isupper()) or kind == "pp"

    def _is_seam(self, i):
        """Whether the comment over the declaration (or namespace) at i calls it
        a test seam."""
        start = i
        while start > 0 and self.toks[start - 1][1] not in (";", "{", "}") and self.toks[start - 1][0] != "pp":
            start -= 1
        return any(SEAM in self.comments.get(j, "") for j in range(start, i + 1))

    def _overrides(self, i):
        """Whether the declaration at i overrides a base class's function."""
        for j in range(self._close(i + 1, "(", ")") + 1, len(self.toks)):
            word = self.toks[j][1]
            if word in (";", "{", "="):
                return False
            if word in ("override", "final"):
                return True
        return False

    def _opens_scope(self, i):
        """The name of the namespace or class a brace opens, None for a body."""
        names = []
        for j in range(i - 1, -1, -1):
            kind, word = self.toks[j]
            if kind == "pp":
                continue
            if word in (";", "{", "}", ")", "="):
                return None
            if word == "namespace":
                return "::".join(reversed(names))
            if word in SCOPES:
                names = [n for n in names if n != "final"]
                return names[0] if names and word != "extern" else ""
            if kind == "id":
                names.append(word)
            elif word == ":":
                names = []  # base classes follow the name
        return None

    def _read(self):
        stack = []  # ("scope", name, seam) or ("body", None, seam)
        toks = self.toks
        for i, (kind, word) in enumerate(toks):
            seam = bool(stack) and stack[-1][2]
            if word == "{":
                name = None if stack and stack[-1][0] == "body" else self._opens_scope(i)
                stack.append(("body", None, seam) if name is None else ("scope", name, seam or self._is_seam(i)))
            elif word == "}":
                if stack:
                    stack.pop()
            elif kind == "id" and not (stack and stack[-1][0] == "body") and self._is_declaration(i):
                self.declares.add(i)
                if not (seam or self._overrides(i) or self._is_seam(i)):
                    self.scope_of[i] = "::".join(n for _, n, _ in stack if n)

    def words(self):
        """Each word and whether it declares or defines."""
        for i, (kind, word) in enumerate(self.toks):
            if kind in ("id", "pp"):
                yield i, word, i in self.declares

    def tests(self):
        """Each TEST of the file, Suite.Name, with the words of its body; and
        the words of the file outside them (its fixtures and helpers)."""
        toks = self.toks
        found = {}
        inside = set()
        for i, (kind, word) in enumerate(toks):
            if kind == "id" and word in TESTS and i + 4 < len(toks) and toks[i + 1][1] == "(":
                end = self._close(i + 1, "(", ")")
                args = [w for k, w in toks[i + 2:end] if k == "id"]
                if len(args) < 2 or end + 1 >= len(toks) or toks[end + 1][1] != "{":
                    continue
                close = self._close(end + 1, "{", "}")
                found[args[0] + "." + args[1]] = {w for k, w in toks[end + 1:close] if k in ("id", "pp")}
                inside.update(range(i, close + 1))
        outside = {w for j, (k, w) in enumerate(toks) if k in ("id", "pp") and j not in inside}
        return found, outside


def tree_sources(root):
    for top in sorted(os.listdir(root)):
        if top.startswith(".") or top.startswith("build") or not os.path.isdir(os.path.join(root, top)):
            continue
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for f in sorted(files):
                if SOURCE.search(f):
                    yield os.path.relpath(os.path.join(folder, f), root)


def exported_by_modules(root):
    """The names, or glob patterns, the loadable modules' version scripts
    (module.map) export: their hosts find them by name."""
    patterns = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not (d.startswith(".") or d.startswith("build") or d == "test")]
        if "module.map" in files:
            with open(os.path.join(folder, "module.map"), encoding="utf-8") as f:
                text = f.read()
            shown = re.search(r"global:(.*?)(local:|\})", text, re.S)
            if shown:
                patterns.extend(p for p in re.split(r"[;\s]+", shown.group(1)) if p)
    return patterns


def read_list(path):
    listed = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            if len(line) != 2:
                sys.exit(f"{path}:{number}: a line is a function and its test")
            listed[line[0]] = (line[1], number)
    return listed


def main():
    root, list_path, kits = sys.argv[1], sys.argv[2], sys.argv[3:]
    skipped = re.compile(r"(^|/)(test|tests|bench|fuzz)/" + "".join(f"|^{re.escape(k)}/" for k in kits))
    testing = re.compile(r"(^|/)(test|tests)/")
    declared = {}  # qualified name -> header
    used = set()
    tests = {}  # Suite.Name -> [(source, words of its body)], one a program
    helpers = {}  # test folder -> words outside any test
    for path in tree_sources(root):
        if path.startswith("cmake/"):
            continue
        source = Source(os.path.join(root, path))
        if not skipped.search(path):
            for i, word, declares in source.words():
                if not declares:
                    used.add(word)
                elif HEADER.search(path) and i in source.scope_of:
                    scope = source.scope_of[i]
                    declared.setdefault(f"{scope}::{word}" if scope else word, path)
        elif testing.search(path):
            found, outside = source.tests()
            for name, body in found.items():
                tests.setdefault(name, []).append((path, body))
            helpers.setdefault((path, "file"), set()).update(outside)
            if re.search(r"\.(h|hh|hpp)$", path):
                helpers.setdefault((os.path.dirname(path), "folder"), set()).update(outside)
    exported = exported_by_modules(root)
    uncalled = {q: h for q, h in declared.items() if q.rsplit("::", 1)[-1] not in used
                and not any(fnmatch.fnmatchcase(q.rsplit("::", 1)[-1], p) for p in exported)}
    listed = read_list(list_path)

    def runs(test, name):
        return any(name in body or name in helpers.get((path, "file"), ()) or
                   name in helpers.get((os.path.dirname(path), "folder"), ()) for path, body in tests[test])

    faults = []
    for function, (test, number) in sorted(listed.items(), key=lambda x: x[1][1]):
        name = function.rsplit("::", 1)[-1]
        if function not in declared:
            faults.append(f"{function} is declared in no product header: take it off the list")
        elif function not in uncalled:
            faults.append(f"{function} has a caller in the product: take it off the list")
        if test not in tests:
            faults.append(f"{function}: no test {test}")
        elif not runs(test, name):
            faults.append(f"{function}: test {test} does not call it")
    for function, header in sorted(uncalled.items()):
        if function not in listed:
            faults.append(f"{function} ({header}) has no caller in the product and is not listed: "
                          "list it with the test that runs it, or remove it")
    if faults:
        print("\n".join(faults), flush=True)
        sys.exit(f"{len(faults)} fault(s) in the list of functions the product does not call")
    print(f"{len(listed)} functions the product does not call, each run by its test "
          f"({len(declared)} declared)")


if __name__ == "__main__":
    main()
