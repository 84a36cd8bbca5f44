"""veltora.plotvane.render"""
