"""veltora.plotvane.plot.series"""
