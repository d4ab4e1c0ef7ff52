"""save-report-files.py DIRECTORY: writes the controller's per-node report files of one step in
one go. Standard input holds a JSON object {NAME: TEXT, ...}, or a JSON string of one (Ansible
hands a text that looks like JSON to a module as an object, so the tasks wrap it in a string);
each TEXT is written whole to DIRECTORY/NAME (a temporary file renamed over it), mode
0644. A NAME that is not a plain file name refuses the whole request before anything is
written."""
import json
import os
import sys
import tempfile


def plain_name(name):
    return name not in ("", ".", "..") and "/" not in name and "\0" not in name


def main():
    directory = sys.argv[1]
    files = json.load(sys.stdin)
    if isinstance(files, str):
        files = json.loads(files)
    bad = [name for name in files if not plain_name(name)]
    if bad:
        sys.exit(f"not a plain file name: {bad[0]!r}")
    os.makedirs(directory, mode=0o755, exist_ok=True)
    for name, text in files.items():
        fd, temporary = tempfile.mkstemp(dir=directory, prefix=".partial-")
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(temporary, 0o644)
            os.replace(temporary, os.path.join(directory, name))
        except BaseException:
            os.unlink(temporary)
            raise


if __name__ == "__main__":
    main()
