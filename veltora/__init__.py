"""veltora: model validation for tabular machine learning.

Every module of the package is a compiled extension; this initialiser imports nothing heavy.
"""

__version__ = "0.1.0"
