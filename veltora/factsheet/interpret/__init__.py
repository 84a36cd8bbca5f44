"""veltora.factsheet.interpret"""
