#!/usr/bin/env python3
"""The README's list of rt8100ctl's commands, as the program's own help gives
it (under LC_ALL=C, so that the list is the same on every machine).

  readme-commands.py generate RT8100CTL OUT     the list, into OUT (the build does this)
  readme-commands.py check RT8100CTL README     exit 1 when the README's list differs (a test)
  readme-commands.py update RT8100CTL README    write the list into the README
"""
import difflib
import os
import subprocess
import sys

BEGIN = "<!-- commands: generated from rt8100ctl --help; scripts/readme-commands.py update -->\n"
END = "<!-- end of the generated commands -->\n"


def generate(program):
    env = dict(os.environ, LC_ALL="C")
    help_text = subprocess.run([program, "--help"], capture_output=True, text=True, env=env,
                               check=True).stdout
    listed = help_text[help_text.index("\nCommands:\n") + len("\nCommands:\n"):]
    # Indented by four more, so that Markdown shows it as it stands.
    return "".join("    " + line + "\n" if line else "\n" for line in listed.rstrip("\n").split("\n"))


def block(readme_text):
    start = readme_text.index(BEGIN) + len(BEGIN)
    return start, readme_text.index(END, start)


def main():
    mode, first, second = sys.argv[1:4]
    if mode == "generate":
        text = "\n" + generate(first) + "\n"
        with open(second, "w", encoding="utf-8") as f:
            f.write(text)
        return 0
    generated = "\n" + generate(first) + "\n"
    with open(second, encoding="utf-8") as f:
        readme = f.read()
    start, end = block(readme)
    if mode == "check":
        if readme[start:end] == generated:
            return 0
        sys.stdout.writelines(difflib.unified_diff(
            readme[start:end].splitlines(True), generated.splitlines(True), "README.md",
            "rt8100ctl --help"))
        print("the README's command list is not the program's; run scripts/readme-commands.py "
              "update build/cli/rt8100ctl README.md")
        return 1
    with open(second, "w", encoding="utf-8") as f:
        f.write(readme[:start] + generated + readme[end:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
