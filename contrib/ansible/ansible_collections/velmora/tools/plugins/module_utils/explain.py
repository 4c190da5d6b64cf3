# SPDX-License-Identifier: MIT
# Copyright: (c) 2026 The velmora authors
"""What the modules share: finding the binaries, asking velmora-explain,
and turning its answer into messages and text.

velmora-explain is built from velmora's own code and answers, without
writing anything, what a run would do. The modules decide nothing about a
save themselves: they ask it.
"""

import base64
import codecs
import json
import os
import stat


def check_text_options(module, names):
    """Fails before anything runs when an option that becomes an argument
    of a binary is empty or holds a NUL byte: velmora would answer an
    empty one with its usage line, and a NUL cannot be passed at all."""
    for name in names:
        value = module.params[name]
        if value == "":
            module.fail_json(msg="%s must not be empty" % name)
        if "\0" in value:
            module.fail_json(msg="%s must not hold a NUL character" % name)


def find_binary(module, option):
    """The binary that the option names, as a name looked up on the PATH and
    in the system's binary folders, or as a path; a failure names the option."""
    name = module.params[option]
    if os.sep not in name:
        found = module.get_bin_path(name)
        if found is None:
            module.fail_json(
                msg="%s was not found on the PATH (%s) nor in the system's binary folders: "
                "install it there, or give its path in %s" % (name, os.environ.get("PATH", ""), option))
        return found
    if not (os.path.isfile(name) and os.access(name, os.X_OK)):
        module.fail_json(msg="%s is not an executable file: give another in %s" % (name, option))
    return name


def run(module, arguments):
    """Status, standard output as bytes, and standard error as text. The
    arguments go as they are: no ~ or $VARIABLE is expanded in a path or
    a group's name."""
    status, out, err = module.run_command(arguments, encoding=None, expand_user_and_vars=False)
    return status, out, err.decode("utf-8", "replace").strip()


def explain(module, binary, path, group=None, with_print=False):
    """velmora-explain's answer on the file, for the group when given; with
    the bytes a run would save (print_base64) when asked."""
    arguments = [binary, "--json"] + (["--print"] if with_print else []) + ["--", path]
    status, out, err = run(module, arguments + ([] if group is None else [group]))
    try:
        answer = json.loads(out.decode("utf-8"))
        if not isinstance(answer, dict) or answer.get("status") != status:
            raise ValueError("not an answer")
    except ValueError:
        module.fail_json(msg="%s gave no answer on %s (exit status %d%s)"
                         % (binary, path, status, ": " + err if err else ""))
    return answer


def printed(answer):
    """The bytes that a run would save, where the answer holds them."""
    if answer.get("print_base64") is None:
        return None
    return base64.b64decode(answer["print_base64"])


def reasons(answer):
    """Each reason in the form FILE:LINE:COLUMN: message, the line and
    column where the answer has them."""
    texts = []
    for reason in answer.get("reasons") or []:
        where = answer.get("file", "")
        if reason.get("line") is not None:
            where += ":%d" % reason["line"]
            if reason.get("column") is not None:
                where += ":%d" % reason["column"]
        texts.append("%s: %s" % (where, reason.get("message", "")))
    return texts


def reason_codes(answer):
    """The reasons' codes, which stay as they are where a message's words
    may change."""
    return [reason.get("code") for reason in answer.get("reasons") or []]


def message(answer, line, status):
    """A failure's message: the reasons, then velmora's line."""
    told = "; ".join(reasons(answer))
    if not told:
        return line or "velmora exited with %d" % status
    return "%s (%s)" % (told, line) if line else told


def decode(data, encoding):
    """The file's text, read in its own encoding, for a diff."""
    try:
        codecs.lookup(encoding or "")
    except LookupError:
        encoding = "utf-8"
    return data.decode(encoding, "replace")


def group_names(answer):
    """The groups as text: as the answer gives them, else (a name whose
    encoding it does not decode) its bytes read in the file's encoding."""
    names = answer.get("groups")
    if names is None:
        return None
    encoded = answer.get("groups_base64") or []
    return [name if name is not None or index >= len(encoded)
            else decode(base64.b64decode(encoded[index]), answer.get("encoding"))
            for index, name in enumerate(names)]


def read_file(path):
    """The file's bytes, or None where this user cannot read it as a
    regular file. Opened without blocking, so a FIFO is never waited on."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError:
        return None
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        return None
    with os.fdopen(fd, "rb") as stream:
        try:
            return stream.read()
        except OSError:
            return None
