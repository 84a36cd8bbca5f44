"""veltora.factsheet.interpret.fanova"""
