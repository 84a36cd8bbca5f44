"""veltora.factsheet.interpret.sundrel"""
