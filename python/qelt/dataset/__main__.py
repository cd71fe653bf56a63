"""``python -m qelt.dataset``: the ``qelt-dataset`` command."""

import sys

from ._command import main

sys.exit(main())
