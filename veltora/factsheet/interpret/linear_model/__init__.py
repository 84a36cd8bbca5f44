"""veltora.factsheet.interpret.linear_model"""
