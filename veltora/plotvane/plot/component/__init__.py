"""veltora.plotvane.plot.component"""
