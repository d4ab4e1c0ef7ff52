"""save-report-files.py DIRECTORY: writes the controller's report files of one step in one go.
Standard input holds a JSON object {PATH: TEXT, ...}, or a JSON string of one (Ansible hands a
text that looks like JSON to a module as an object, so the tasks wrap it in a string); each TEXT
is written whole to DIRECTORY/PATH (a temporary file renamed over it), mode 0644, its folders
made as needed. A PATH that is not relative, plain names joined by "/", refuses the whole
request before anything is written."""
import json
import os
import sys
import tempfile


def plain_path(path):
    return "\0" not in path and all(part not in ("", ".", "..") for part in path.split("/"))


def main():
    directory = sys.argv[1]
    files = json.load(sys.stdin)
    if isinstance(files, str):
        files = json.loads(files)
    bad = [path for path in files if not plain_path(path)]
    if bad:
        sys.exit(f"not a relative path of plain names: {bad[0]!r}")
    for path, text in files.items():
        target = os.path.join(directory, path)
        folder = os.path.dirname(target)
        os.makedirs(folder, mode=0o755, exist_ok=True)
        fd, temporary = tempfile.mkstemp(dir=folder, prefix=".partial-")
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(temporary, 0o644)
            os.replace(temporary, target)
        except BaseException:
            os.unlink(temporary)
            raise


if __name__ == "__main__":
    main()
