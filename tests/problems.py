"""The ending the corpus checkers share."""

import sys


def report(tool, problems, verb):
    """Prints each problem, one for each file that failed (None for each that
    passed), and a count line; exits 1 when there is any problem."""
    for problem in filter(None, problems):
        print(problem)
    passed = problems.count(None)
    print(f'{tool}: {passed} {verb} of {len(problems)} files')
    sys.exit(0 if passed == len(problems) else 1)
