"""Types of the package result_classifier (its names come from _core)."""

from ._core import DataError as DataError
from ._core import Error as Error
from ._core import FileError as FileError
from ._core import Model as Model
from ._core import fit as fit
from ._core import load as load
from ._core import tokens as tokens

__version__: str
__all__ = ["DataError", "Error", "FileError", "Model", "fit", "load", "tokens"]
