# python3 CheckUncalled.py <tree> <list> <products.txt> [<test kit folder>...]
#
# Holds the list of functions the product declares and does not call, each with
# a test that runs it and what it is kept for. Fails when a listed function gains
# a caller in the product (it leaves the list), when one without a caller is
# missing from the list, when the test named beside it does not exist or does
# not call it, or when a line does not say what the function is kept for.
#
# The product's functions are those its components declare in their public
# headers (under include/ of a folder that is no test, tests, bench or fuzz
# folder, nor a test kit named on the command line, nor cmake/), at namespace or
# class scope, with a return type before the name. Not read: constructors,
# destructors, operators, deleted or defaulted members, private members,
# overrides (the base class's declaration stands for them), and seams and observers for tests,
# whose names start with TEST_ (no product links one: the products' build
# fails, cmake/CheckSeamCalls.cmake).
#
# What the product calls is read from the linker: products.txt names the
# programs and modules of the call-graph build (make calls), linked unoptimised
# with every unreachable function dropped. A function is called when its
# qualified name is defined in one of them, so one reached only from uncalled
# functions is uncalled too, and a module's exports count, as its version
# script keeps them. Overloads share a name. The linker cannot see through a
# virtual call, nor a constexpr function run by the compiler, so such a
# function is called when its name stands in a
# product source anywhere but where a function of that name is declared (a
# call, a pointer taken, a macro that calls it), after comments and texts are
# dropped.
#
# A line is the function, its test, then what it is kept for in a few words.
# A listed test is a TEST, TEST_F or TEST_P of a source under a test or tests
# folder, named Suite.Name; it runs the function when the function's name stands
# in its body, in its file outside any test (its fixture and helpers) or in a
# header of its folder.

import os
import re
import subprocess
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
ACCESS = {"public", "protected", "private"}
SEAM = "TEST_"
REASON_WORDS = 3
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
        self.virtual = set()  # indexes of declarations of virtual functions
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

    def _is_virtual(self, i):
        """Whether the declaration at i is of a function whose calls the linker
        cannot show: a virtual one, a constexpr one the compiler may run, or one
        forced in line, which leaves no symbol."""
        start = i
        while start > 0 and self.toks[start - 1][1] not in (";", "{", "}", ":") and self.toks[start - 1][0] != "pp":
            start -= 1
        return any(w in ("virtual", "constexpr", "consteval", "always_inline") for _, w in self.toks[start:i])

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
                self._opened = word
                return names[0] if names and word != "extern" else ""
            if kind == "id":
                names.append(word)
            elif word == ":":
                names = []  # base classes follow the name
        return None

    def _read(self):
        stack = []  # [kind "scope" or "body", name, private]: a class's members are private until a label
        toks = self.toks
        for i, (kind, word) in enumerate(toks):
            if word == "{":
                self._opened = None
                name = None if stack and stack[-1][0] == "body" else self._opens_scope(i)
                stack.append(["body", None, False] if name is None else ["scope", name, self._opened == "class"])
            elif word == "}":
                if stack:
                    stack.pop()
            elif word in ACCESS and stack and stack[-1][0] == "scope" and i + 1 < len(toks) and toks[i + 1][1] == ":":
                stack[-1][2] = word == "private"
            elif kind == "id" and not (stack and stack[-1][0] == "body") and self._is_declaration(i):
                self.declares.add(i)
                private = any(p for _, _, p in stack)
                if not (private or word.startswith((SEAM, "__")) or self._overrides(i)):
                    self.scope_of[i] = "::".join(n for _, n, _ in stack if n)
                    if self._is_virtual(i):
                        self.virtual.add(i)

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


def function_name(symbol):
    """The qualified name of a demangled function symbol without its template
    arguments and parameters (ns::Class::run), or None for what no header
    declares by name: operators, lambdas, local classes' members, thunks."""
    if symbol.startswith(("non-virtual thunk", "virtual thunk", "covariant return", "construction vtable")):
        return None
    name, depth = [], 0
    for at, c in enumerate(symbol):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            rest = symbol[at:]
            close, level = 0, 0
            for close, d in enumerate(rest):
                level += (d == "(") - (d == ")")
                if level == 0:
                    break
            if "::" in rest[close + 1:]:
                return None
            text = re.sub(r"\[abi:\w+\]", "", "".join(name))
            return None if not text or "operator" in text else text
        elif c == " " and depth == 0:
            name = []  # what stood before was a template's return type
        elif depth == 0:
            name.append(c)
    return symbol if re.fullmatch(r"[A-Za-z_]\w*", symbol) else None  # a C function


def linked_functions(products):
    """The qualified names of the functions each product program and module
    defines once its unreachable sections are dropped."""
    with open(products, encoding="utf-8") as f:
        files = [line.strip() for line in f if line.strip()]
    if not files:
        sys.exit(f"{products} names no product: build them first (make calls)")
    names = set()
    for path in files:
        if not os.path.exists(path):
            sys.exit(f"{path} is missing: build the products first (make calls)")
        out = subprocess.run(["nm", "-C", "--defined-only", path], capture_output=True, text=True, check=True)
        for line in out.stdout.splitlines():
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] in ("T", "t", "W", "w", "i"):
                name = function_name(parts[2])
                if name:
                    names.add(name)
    return names


def read_list(path):
    """Each listed function: its test, the line's number and what it is kept for."""
    listed = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith("#"):
                continue
            words = line.split()
            if not words:
                continue
            if len(words) < 2:
                sys.exit(f"{path}:{number}: a line is a function, its test and what it is kept for")
            listed[words[0]] = (words[1], number, " ".join(words[2:]))
    return listed


def main():
    root, list_path, products, kits = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    skipped = re.compile(r"(^|/)(test|tests|bench|fuzz)/" + "".join(f"|^{re.escape(k)}/" for k in kits))
    testing = re.compile(r"(^|/)(test|tests)/")
    declared = {}  # qualified name -> header
    virtual = set()  # qualified names declared virtual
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
                    qualified = f"{scope}::{word}" if scope else word
                    declared.setdefault(qualified, path)
                    if i in source.virtual:
                        virtual.add(qualified)
        elif testing.search(path):
            found, outside = source.tests()
            for name, body in found.items():
                tests.setdefault(name, []).append((path, body))
            helpers.setdefault((path, "file"), set()).update(outside)
            if re.search(r"\.(h|hh|hpp)$", path):
                helpers.setdefault((os.path.dirname(path), "folder"), set()).update(outside)
    linked = linked_functions(products)
    uncalled = {q: h for q, h in declared.items()
                if (q.rsplit("::", 1)[-1] not in used if q in virtual else q not in linked)}
    listed = read_list(list_path)

    def runs(test, name):
        return any(name in body or name in helpers.get((path, "file"), ()) or
                   name in helpers.get((os.path.dirname(path), "folder"), ()) for path, body in tests[test])

    faults = []
    for function, (test, number, reason) in sorted(listed.items(), key=lambda x: x[1][1]):
        name = function.rsplit("::", 1)[-1]
        if len(reason.split()) < REASON_WORDS:
            faults.append(f"{function} (line {number}) does not say what it is kept for")
        if name.startswith(SEAM):
            faults.append(f"{function} is a seam for tests: a seam is never listed")
        elif function not in declared:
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
    print(f"{len(listed)} functions the product does not call, each run by its test and kept "
          f"for a reason ({len(declared)} declared)")


if __name__ == "__main__":
    main()
